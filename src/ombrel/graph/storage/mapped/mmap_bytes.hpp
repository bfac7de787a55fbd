#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "ombrel/graph/storage/mapped/mmap_vec.hpp"

namespace ombrel::graph::storage::mapped {

// A byte buffer on the heap or in a read-write shared mapping of a file. The opener gives the
// number of bytes in use; the file may hold more. Move-only; one writer, or many readers.
class MmapBytes {
 public:
  // Smallest text file a spilled buffer gets, so that appends after a spill rarely remap.
  static constexpr std::size_t kMinFileBytes = 4096;

  MmapBytes() = default;
  // A heap buffer holding a copy of `bytes`.
  static MmapBytes from_vec(std::span<const std::uint8_t> bytes) {
    MmapBytes out;
    out.bytes_ = MmapOrVec<std::uint8_t>::from_records(HeapRecords<std::uint8_t>(bytes.begin(), bytes.end()));
    return out;
  }
  // A heap buffer holding a copy of `bytes`, with room for `room` more.
  static MmapBytes copy_with_room(std::span<const std::uint8_t> bytes, std::size_t room) {
    MmapBytes out;
    out.bytes_ = MmapOrVec<std::uint8_t>::copy_with_room(bytes, room);
    return out;
  }
  // Maps an existing file whole, `len` bytes in use; InvalidData ("File too small for byte
  // buffer") when the file is shorter.
  [[nodiscard]] static std::expected<MmapBytes, IoError> load_mapped(const std::filesystem::path& path,
                                                                    std::size_t len,
                                                                    MapMode mode = MapMode::kShared);

  std::span<const std::uint8_t> as_raw_bytes() const { return bytes_.as_raw_bytes(); }
  std::size_t len() const { return bytes_.len(); }
  bool is_mapped() const { return bytes_.is_mapped(); }
  std::size_t capacity() const { return bytes_.capacity(); }
  // A heap copy with room for `extra` more bytes.
  std::optional<MmapBytes> heap_copy(std::size_t extra) const;

  // Copies `bytes` in at `offset` of a heap buffer that already holds that range; false (and
  // no change) for a mapped buffer or a range past the end.
  bool overwrite_heap(std::size_t offset, std::span<const std::uint8_t> bytes);
  // Appends `bytes`; a mapped file that lacks room is resized to twice the bytes needed (at
  // least twice its old size) and remapped, failing with "mmap remap failed for {}: {}".
  [[nodiscard]] std::expected<void, IoError> append(std::span<const std::uint8_t> bytes);
  // Bytes an append of `n` bytes would take from the heap for a new buffer (the old one is
  // copied into it, then freed): len() + max(len(), n) when the heap buffer lacks room, else 0,
  // and 0 for a mapped buffer, whose file grows in place.
  std::size_t append_allocation(std::size_t n) const {
    if (bytes_.is_mapped() || n <= bytes_.capacity() - bytes_.len()) return 0;
    return bytes_.len() + std::max(bytes_.len(), n);
  }
  // Cuts the bytes in use to n (no effect when n >= len()).
  void truncate(std::size_t n) { bytes_.truncate(n); }
  // Moves a heap buffer into a new private file of max(len(), 4096) bytes and maps it.
  [[nodiscard]] std::expected<void, IoError> materialize_to_file(const std::filesystem::path& path) {
    return bytes_.materialize_to_file(path, kMinFileBytes);
  }

 private:
  MmapOrVec<std::uint8_t> bytes_;
};

}  // namespace ombrel::graph::storage::mapped
