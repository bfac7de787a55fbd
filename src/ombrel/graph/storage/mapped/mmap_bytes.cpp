/*
 * Loads, copies and edits a byte buffer by working directly on the heap list, data pointer and
 * length inside MmapOrVec. The buffer is either on the heap or mapped, and append takes a separate
 * path for each. The capacity recorded at load decides whether a later append fits in place or
 * must grow the file.
 */
#include "ombrel/graph/storage/mapped/mmap_bytes.hpp"

#include <algorithm>
#include <cstring>

namespace ombrel::graph::storage::mapped {

std::expected<MmapBytes, IoError> MmapBytes::load_mapped(const std::filesystem::path& path,
                                                         std::size_t len, MapMode mode) {
  auto handle = open_existing_file(path, mode);
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto size = file_size(*handle);
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size < len) {
    return std::unexpected(io::io_error(io::IoKind::InvalidData, "File too small for byte buffer"));
  }
  auto mapping = Mapping::map(*handle, static_cast<std::size_t>(*size), mode);
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  MmapBytes out;
  // The whole file size becomes the capacity, so bytes past len are spare room for append.
  out.bytes_.install({path, std::move(*handle), std::move(*mapping), static_cast<std::size_t>(*size), mode}, len);
  return out;
}

std::optional<MmapBytes> MmapBytes::heap_copy(std::size_t extra) const {
  auto copy = bytes_.heap_copy(extra);
  if (!copy) return std::nullopt;
  MmapBytes out;
  out.bytes_ = std::move(*copy);
  return out;
}

bool MmapBytes::overwrite_heap(std::size_t offset, std::span<const std::uint8_t> bytes) {
  // Comparing with len() - offset avoids a sum that could wrap: at length 10, 3 bytes at offset 8
  // exceed the remaining 2 and are refused.
  if (bytes_.is_mapped() || offset > bytes_.len() || bytes.size() > bytes_.len() - offset) return false;
  if (!bytes.empty()) std::memcpy(bytes_.heap_.data() + offset, bytes.data(), bytes.size());
  return true;
}

std::expected<void, IoError> MmapBytes::append(std::span<const std::uint8_t> bytes) {
  if (!bytes_.is_mapped()) {
    auto& heap = bytes_.heap_;
    try {
      heap.insert(heap.end(), bytes.begin(), bytes.end());
    } catch (const std::bad_alloc& e) {
      return std::unexpected(detail::heap_reserve_failed(e));
    }
    // The insert may have moved the heap block, so the pointer and length are taken again.
    bytes_.sync_heap();
    return {};
  }
  const std::size_t len = bytes_.len();
  // Keeps needed within half the range, so doubling it below cannot wrap.
  if (bytes.size() > std::numeric_limits<std::size_t>::max() / 2 - len) {
    return std::unexpected(detail::invalid_input("mmap length overflow"));
  }
  const std::size_t needed = len + bytes.size();
  if (needed > bytes_.capacity()) {
    // With length 4000, capacity 4096 and 200 new bytes, needed is 4200 and the file grows to
    // max(8400, 8192) = 8400 bytes. Growth replaces data_, so the copy must follow it; if it
    // fails, the length is unchanged.
    if (auto grown = bytes_.grow_file(std::max(2 * needed, 2 * bytes_.capacity())); !grown) return grown;
  }
  if (!bytes.empty()) std::memcpy(bytes_.data_ + len, bytes.data(), bytes.size());
  bytes_.len_ = needed;
  return {};
}

}  // namespace ombrel::graph::storage::mapped
