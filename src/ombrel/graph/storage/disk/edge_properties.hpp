#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/datatypes/codec/codec_error.hpp"
#include "ombrel/graph/storage/mapped/mmap_bytes.hpp"
#include "ombrel/graph/storage/mapped/mmap_vec.hpp"
#include "ombrel/graph/storage/property_storage.hpp"

namespace ombrel::graph::storage::disk {

using mapped::IoError;
using mapped::MmapBytes;
using mapped::MmapOrVec;
using EdgePropertyList = std::vector<KeyValue>;

inline constexpr const char* kEdgePropOffsetsFile = "edge_prop_offsets.bin";
inline constexpr const char* kEdgePropHeapFile = "edge_prop_heap.bin";
inline constexpr const char* kLegacyEdgePropFile = "edge_properties.bin.zst";

// The two mapped files a store was opened from: edge e's blob is heap[offsets[e], offsets[e+1]).
// Read-only once built; shared by every copy of the store.
class ColumnarBase {
 public:
  ColumnarBase(MmapOrVec<std::uint64_t> offsets, MmapBytes heap) : offsets_(std::move(offsets)), heap_(std::move(heap)) {}
  // Edges the base covers: one fewer than its offsets.
  std::uint32_t edge_count() const;
  // Edge e's blob, empty when it has none; none outside the base or for a damaged offset pair.
  std::optional<std::span<const std::uint8_t>> slot(std::uint32_t edge) const;
  const MmapOrVec<std::uint64_t>& offsets() const { return offsets_; }

 private:
  MmapOrVec<std::uint64_t> offsets_;
  MmapBytes heap_;
};

// The sizes recorded for a directory's edge property files.
struct EdgePropertyStoreMeta {
  std::uint64_t offsets_len = 0;
  std::uint64_t heap_len = 0;
  friend bool operator==(const EdgePropertyStoreMeta&, const EdgePropertyStoreMeta&) = default;
};

// The properties of a disk graph's edges: an overlay of changed edges (a list, or a marker
// hiding a base blob) over an optional mapped base. One writer, or many readers.
class EdgePropertyStore {
 public:
  // Edge e's properties: the overlay's, else decoded from the base; none when it has none.
  std::optional<EdgePropertyList> get(std::uint32_t edge) const;
  // True when some edge may have properties (a base with an edge, or an overlay list).
  bool may_hold_properties() const;
  // Sets the edge's properties; an empty list removes them.
  void insert(std::uint32_t edge, EdgePropertyList list);
  void remove(std::uint32_t edge);

  // A store over `dir`'s files: no base when the offsets file cannot be examined or
  // `offsets_len` is 0; a file too short or unreadable is an error.
  [[nodiscard]] static std::expected<EdgePropertyStore, IoError> open_base(const std::filesystem::path& dir,
                                                                          std::uint64_t offsets_len,
                                                                          std::uint64_t heap_len);
  // The sizes of `dir`'s files; a missing file counts as 0.
  static EdgePropertyStoreMeta meta_for(const std::filesystem::path& dir);
  // Writes the merged view of edges 0..edge_count-1 into `dir`. Over the base's own files it
  // writes ".tmp" files, renames them over the live ones and only then reopens them; until
  // both renames succeeded the old mapping stays, so reads survive a failed save.
  [[nodiscard]] std::expected<void, IoError> save_to(const std::filesystem::path& dir, std::uint32_t edge_count);

  const std::shared_ptr<const ColumnarBase>& base() const { return base_; }
  std::size_t overlay_size() const { return overlay_.size(); }
  // One past the highest edge index a list may be stored under: the base's edges and the
  // overlay's largest index + 1, whichever is larger.
  std::uint32_t index_bound() const;

 private:
  // A list, or none: the marker hiding the base's blob.
  std::unordered_map<std::uint32_t, std::optional<EdgePropertyList>> overlay_;
  std::shared_ptr<const ColumnarBase> base_;
};

// Decodes a blob: varint count, then per pair a varint key and a compact-codec value,
// consumed exactly.
[[nodiscard]] std::expected<EdgePropertyList, datatypes::codec::CodecError> decode_props_checked(
    std::span<const std::uint8_t> blob);
// The path with ".tmp" appended to its last component.
std::filesystem::path staged_path(const std::filesystem::path& path);
// Unsigned LEB128 reads that advance `cursor` over every byte read, also on failure.
std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t>& cursor);
std::optional<std::uint32_t> read_varint_u32(std::span<const std::uint8_t>& cursor);

enum class NodeRefProbe : std::uint8_t { None = 0, Contains = 1, CannotTell = 2 };
// Walks one encoded value without building it: does it hold a node reference? Start at 0.
NodeRefProbe probe_value_node_ref(std::span<const std::uint8_t>& cursor, int depth);

}  // namespace ombrel::graph::storage::disk
