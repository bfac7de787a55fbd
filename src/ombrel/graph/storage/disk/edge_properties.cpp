/*
 * Stores edge properties as an in-memory overlay of changed edges over two read-only mapped files,
 * one of offsets and one of encoded blobs. Reads try the overlay first and decode from the base
 * only when it has no entry. save_to encodes the merged view, and when the target is the base's
 * own files it replaces them by renaming, maps them again and empties the overlay. The varint and
 * probe functions at the end walk encoded values straight from bytes, so a caller can look for
 * node references without decoding.
 */
#include "ombrel/graph/storage/disk/edge_properties.hpp"

#include <algorithm>
#include <system_error>

#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/datatypes/codec/utf8.hpp"
#include "ombrel/datatypes/codec/value_codec.hpp"
#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;
using datatypes::codec::CodecError;
using datatypes::codec::Reader;
using datatypes::codec::Writer;

namespace {

// Decoders reserve at most this many pairs up front, whatever the declared count.
constexpr std::uint64_t kMaxReservedPairs = 26214;

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

void encode_pairs(Writer& out, std::span<const KeyValue> pairs) {
  out.length(pairs.size());
  for (const auto& [key, value] : pairs) {
    out.u64(key.value);
    datatypes::codec::encode_value(out, value);
  }
}

struct Encoded {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint8_t> heap;
};

// Each edge's start is recorded before its blob, and one closing offset follows the last. Blobs of
// 5, 0 and 7 bytes give offsets 0, 5, 5, 12, so an edge without properties is a pair of equal
// offsets. Edges numbered edge_count or above are not written.
std::expected<Encoded, IoError> encode_all(const EdgePropertyStore& store, std::uint32_t edge_count) {
  Encoded out;
  out.offsets.reserve(static_cast<std::size_t>(edge_count) + 1);
  Writer heap;
  for (std::uint32_t e = 0; e < edge_count; ++e) {
    out.offsets.push_back(heap.size());
    if (const auto list = store.get(e)) encode_pairs(heap, *list);
  }
  out.offsets.push_back(heap.size());
  auto bytes = datatypes::codec::finish_encoding(std::move(heap));
  if (!bytes) return std::unexpected(io::codec_io_error(io::IoKind::Other, std::move(bytes.error())));
  out.heap = std::move(*bytes);
  return out;
}

std::span<const std::uint8_t> as_bytes(const std::vector<std::uint64_t>& values) {
  return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(std::uint64_t)};
}

}  // namespace

std::uint32_t ColumnarBase::edge_count() const {
  return offsets_.len() < 2 ? 0 : static_cast<std::uint32_t>(offsets_.len() - 1);
}

// The index is widened before adding 1, so the largest 32-bit edge cannot wrap to 0. For offsets
// 0, 5, 5, 12, edge 1 yields an empty span, edge 2 the 7 bytes from 5, and edge 3 nothing, as 4 is
// not below 4.
std::optional<std::span<const std::uint8_t>> ColumnarBase::slot(std::uint32_t edge) const {
  if (static_cast<std::uint64_t>(edge) + 1 >= offsets_.len()) return std::nullopt;
  const std::uint64_t a = offsets_.get(edge);
  const std::uint64_t b = offsets_.get(static_cast<std::size_t>(edge) + 1);
  if (a == b) return std::span<const std::uint8_t>();
  const auto heap = heap_.as_raw_bytes();
  if (b < a || b > heap.size()) return std::nullopt;  // a damaged file: the edge has no properties
  return heap.subspan(a, b - a);
}

std::optional<EdgePropertyList> EdgePropertyStore::get(std::uint32_t edge) const {
  // An overlay entry ends the search even when it is the marker, which is returned as none; that
  // is what hides the base's blob.
  if (const auto found = overlay_.find(edge); found != overlay_.end()) return found->second;
  if (base_ == nullptr) return std::nullopt;
  const auto blob = base_->slot(edge);
  if (!blob.has_value() || blob->empty()) return std::nullopt;
  // A blob that fails to decode reads the same as an edge without properties; the error does not
  // reach the caller.
  auto list = decode_props_checked(*blob);
  if (!list.has_value() || list->empty()) return std::nullopt;
  return std::move(*list);
}

bool EdgePropertyStore::may_hold_properties() const {
  if (base_ != nullptr && base_->edge_count() > 0) return true;
  for (const auto& [edge, entry] : overlay_) {
    if (entry.has_value()) return true;
  }
  return false;
}

std::uint32_t EdgePropertyStore::index_bound() const {
  std::uint32_t bound = base_ != nullptr ? base_->edge_count() : 0;
  for (const auto& [edge, entry] : overlay_) bound = std::max(bound, edge + 1);
  return bound;
}

void EdgePropertyStore::insert(std::uint32_t edge, EdgePropertyList list) {
  if (list.empty()) {
    remove(edge);
    return;
  }
  overlay_.insert_or_assign(edge, std::move(list));
}

void EdgePropertyStore::remove(std::uint32_t edge) {
  // A marker is needed only where the base could still supply a blob; elsewhere erasing the entry
  // is enough and keeps the overlay small.
  if (base_ != nullptr && edge < base_->edge_count()) {
    overlay_.insert_or_assign(edge, std::nullopt);
  } else {
    overlay_.erase(edge);
  }
}

std::expected<EdgePropertyStore, IoError> EdgePropertyStore::open_base(const fs::path& dir, std::uint64_t offsets_len,
                                                                       std::uint64_t heap_len) {
  EdgePropertyStore store;
  std::error_code ec;
  const fs::path offsets_path = dir / kEdgePropOffsetsFile;
  if (!fs::exists(offsets_path, ec) || ec || offsets_len == 0) return store;
  // The base is never written through, so a published snapshot maps it read-only.
  auto offsets = MmapOrVec<std::uint64_t>::load_mapped(offsets_path, offsets_len, mapped::MapMode::kReadOnly);
  if (!offsets) return std::unexpected(io::io_context("mapping", offsets_path.string(), offsets.error()));
  const fs::path heap_path = dir / kEdgePropHeapFile;
  auto heap = MmapBytes::load_mapped(heap_path, heap_len, mapped::MapMode::kReadOnly);
  if (!heap) return std::unexpected(io::io_context("mapping", heap_path.string(), heap.error()));
  store.base_ = std::make_shared<const ColumnarBase>(std::move(*offsets), std::move(*heap));
  return store;
}

EdgePropertyStoreMeta EdgePropertyStore::meta_for(const fs::path& dir) {
  // Offsets are counted in 8-byte entries and the heap in bytes; the division drops a partial last
  // entry, so 35 bytes count as 4.
  return {size_or_zero(dir / kEdgePropOffsetsFile) / sizeof(std::uint64_t), size_or_zero(dir / kEdgePropHeapFile)};
}

std::expected<void, IoError> EdgePropertyStore::save_to(const fs::path& dir, std::uint32_t edge_count) {
  const fs::path offsets_path = dir / kEdgePropOffsetsFile;
  const fs::path heap_path = dir / kEdgePropHeapFile;
  const fs::path* base_file = base_ != nullptr ? base_->offsets().file_path() : nullptr;
  const bool over_base = base_file != nullptr && mapped::detail::same_path(*base_file, offsets_path);

  Encoded encoded;
  // With nothing to store, both vectors stay empty and two empty files are written, which meta_for
  // reports as an offsets length of 0.
  if (may_hold_properties()) {
    auto full = encode_all(*this, edge_count);
    if (!full) return std::unexpected(std::move(full.error()));
    encoded = std::move(*full);
  }
  // Writing straight onto the base's files would disturb the mapping that get still reads from, so
  // new contents go beside them and are renamed into place.
  const fs::path offsets_target = over_base ? staged_path(offsets_path) : offsets_path;
  const fs::path heap_target = over_base ? staged_path(heap_path) : heap_path;
  if (auto ok = mapped::write_private_file(offsets_target, as_bytes(encoded.offsets)); !ok) return ok;
  if (auto ok = mapped::write_private_file(heap_target, encoded.heap); !ok) return ok;
  if (over_base) {
    if (auto ok = mapped::rename_file(offsets_target, offsets_path); !ok) return ok;
    if (auto ok = mapped::rename_file(heap_target, heap_path); !ok) return ok;
  }
  std::error_code ignored;
  fs::remove(dir / kLegacyEdgePropFile, ignored);
  if (!over_base) return {};
  const EdgePropertyStoreMeta meta = meta_for(dir);
  auto reopened = open_base(dir, meta.offsets_len, meta.heap_len);
  if (!reopened) return std::unexpected(std::move(reopened.error()));
  // The new base already contains the overlay's changes, so the overlay is emptied only once that
  // base is in place.
  base_ = std::move(reopened->base_);
  overlay_.clear();
  return {};
}

std::expected<EdgePropertyList, CodecError> decode_props_checked(std::span<const std::uint8_t> blob) {
  Reader in(blob);
  const auto count = in.length();
  if (!count) return std::unexpected(CodecError::decode(count.error()));
  EdgePropertyList list;
  // A key takes at least one byte, so a count above the remaining bytes cannot be met and reserves
  // nothing; the loop then fails on a read. A believable count is still capped, and the vector
  // grows past the cap as pairs arrive.
  if (*count <= in.remaining()) list.reserve(static_cast<std::size_t>(std::min(*count, kMaxReservedPairs)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto key = in.u64();
    if (!key) return std::unexpected(CodecError::decode(key.error()));
    auto value = datatypes::codec::decode_value(in);
    if (!value) return std::unexpected(CodecError::decode(value.error()));
    list.emplace_back(InternedKey{*key}, std::move(*value));
  }
  if (auto rest = datatypes::codec::check_no_trailing(in); !rest) return std::unexpected(std::move(rest.error()));
  return list;
}

fs::path staged_path(const fs::path& path) {
  fs::path out = path;
  out += ".tmp";
  return out;
}

namespace {

// Adds seven bits per byte, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300. last_max
// bounds the byte at the length limit, where a set continuation bit also exceeds it for both
// callers.
std::optional<std::uint64_t> read_varint_limited(std::span<const std::uint8_t>& cursor, int max_bytes,
                                                 std::uint8_t last_max) {
  std::uint64_t value = 0;
  for (int i = 0; i < max_bytes; ++i) {
    if (cursor.empty()) return std::nullopt;
    const std::uint8_t byte = cursor.front();
    cursor = cursor.subspan(1);
    if (i == max_bytes - 1 && byte > last_max) return std::nullopt;
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

bool skip(std::span<const std::uint8_t>& cursor, std::uint64_t n) {
  if (cursor.size() < n) {
    cursor = cursor.subspan(cursor.size());
    return false;
  }
  cursor = cursor.subspan(static_cast<std::size_t>(n));
  return true;
}

// A varint length, then that many bytes of valid UTF-8.
bool skip_text(std::span<const std::uint8_t>& cursor) {
  const auto length = read_varint(cursor);
  if (!length || cursor.size() < *length) return false;
  const auto text = cursor.first(static_cast<std::size_t>(*length));
  cursor = cursor.subspan(text.size());
  return datatypes::codec::is_valid_utf8(text.data(), text.size());
}

// Goes on after finding a reference, because the cursor must end behind the whole container for
// the siblings that follow, and a later unreadable element must still turn the answer into
// CannotTell. A false count cannot outrun the input, since each element needs at least one byte.
NodeRefProbe probe_elements(std::span<const std::uint8_t>& cursor, int depth, bool named) {
  const auto count = read_varint(cursor);
  if (!count) return NodeRefProbe::CannotTell;
  NodeRefProbe result = NodeRefProbe::None;
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (named && !skip_text(cursor)) return NodeRefProbe::CannotTell;
    const NodeRefProbe element = probe_value_node_ref(cursor, depth + 1);
    if (element == NodeRefProbe::CannotTell) return element;
    if (element == NodeRefProbe::Contains) result = element;
  }
  return result;
}

}  // namespace

std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t>& cursor) {
  // Nine bytes carry 63 bits, so the tenth may add only one; for 32 bits, four bytes carry 28 and
  // the fifth may add four, hence 0x0F.
  return read_varint_limited(cursor, 10, 0x01);
}

std::optional<std::uint32_t> read_varint_u32(std::span<const std::uint8_t>& cursor) {
  const auto value = read_varint_limited(cursor, 5, 0x0F);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

NodeRefProbe probe_value_node_ref(std::span<const std::uint8_t>& cursor, int depth) {
  // Bounds the recursion through probe_elements: depth 128 is still examined, 129 is not.
  if (depth > 128) return NodeRefProbe::CannotTell;
  const auto index = read_varint_u32(cursor);
  if (!index) return NodeRefProbe::CannotTell;
  const auto ok = [](bool read) { return read ? NodeRefProbe::None : NodeRefProbe::CannotTell; };
  switch (*index) {
    case 0: return ok(read_varint_u32(cursor).has_value());
    case 1: return ok(read_varint(cursor).has_value());
    case 2: return ok(skip(cursor, 8));
    case 3: return ok(skip_text(cursor));
    case 4: {
      if (cursor.empty()) return NodeRefProbe::CannotTell;
      const std::uint8_t byte = cursor.front();
      cursor = cursor.subspan(1);
      return ok(byte <= 1);
    }
    case 6: return ok(skip(cursor, 16));
    case 7: return NodeRefProbe::None;
    case 8: return read_varint_u32(cursor) ? NodeRefProbe::Contains : NodeRefProbe::CannotTell;
    case 9: return ok(read_varint_u32(cursor) && read_varint_u32(cursor) && read_varint(cursor));
    case 13: return probe_elements(cursor, depth, false);
    case 14: return probe_elements(cursor, depth, true);
    // An index without a case has an unknown length, so the walk cannot step over it.
    default: return NodeRefProbe::CannotTell;
  }
}

}  // namespace ombrel::graph::storage::disk
