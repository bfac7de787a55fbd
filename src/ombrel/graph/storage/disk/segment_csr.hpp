#pragma once
// Loading a snapshot's CSR arrays: plain array files are mapped read-only in place; arrays
// stored only compressed are decompressed once into a cache folder and the copy is mapped.
// Several segment folders are merged into one set of heap arrays.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

#include "ombrel/graph/storage/disk/csr.hpp"
#include "ombrel/graph/storage/disk/disk_graph_meta.hpp"
#include "ombrel/graph/storage/mapped/mmap_vec.hpp"

namespace ombrel::graph::storage::disk {

using mapped::MmapOrVec;

inline constexpr const char* kZstCacheDir = "_zst_cache";

// The twelve CSR arrays of a snapshot or segment, in their fixed order.
struct SegmentCsr {
  MmapOrVec<DiskNodeSlot> node_slots;
  MmapOrVec<std::uint64_t> out_offsets;
  MmapOrVec<CsrEdge> out_edges;
  MmapOrVec<std::uint64_t> in_offsets;
  MmapOrVec<CsrEdge> in_edges;
  MmapOrVec<EdgeEndpoints> edge_endpoints;
  MmapOrVec<std::uint64_t> conn_type_index_types;
  MmapOrVec<std::uint64_t> conn_type_index_offsets;
  MmapOrVec<std::uint32_t> conn_type_index_sources;
  MmapOrVec<std::uint64_t> peer_count_types;
  MmapOrVec<std::uint64_t> peer_count_offsets;
  MmapOrVec<std::uint32_t> peer_count_entries;

  // The arrays of one segment folder, each length taken from its file's size (whole records).
  [[nodiscard]] static std::expected<SegmentCsr, IoError> load_from(const std::filesystem::path& seg_dir,
                                                                   const std::filesystem::path& cache_dir);
};

// `base`.bin mapped with `len` records, else `base`.bin.zst decompressed into `cache_dir` and
// mapped; nothing is read when `len` is 0. Both forms missing while `len` is above 0 is
// InvalidData naming the array.
template <class T>
[[nodiscard]] std::expected<MmapOrVec<T>, IoError> load_raw_or_zst(const std::filesystem::path& base, std::size_t len,
                                                                  const std::filesystem::path& cache_dir);
// As load_raw_or_zst with the length taken from the file: whole records only; an empty result
// when both forms are absent or the plain file holds no whole record and no compressed form exists.
template <class T>
[[nodiscard]] std::expected<MmapOrVec<T>, IoError> load_with_inferred_len(const std::filesystem::path& base,
                                                                         const std::filesystem::path& cache_dir);
// `base`.bin mapped whole; empty when the file is missing or empty. Other failures are returned.
template <class T>
[[nodiscard]] std::expected<MmapOrVec<T>, IoError> load_raw_or_zst_optional(const std::filesystem::path& base);

// The arrays of snapshot `dir` by its layout, with the data directory that backs segment 0:
// `dir` itself (flat), its one segment folder, or the first of several, merged. With `pending`,
// the checksums of the arrays are taken beside the rest of the load (verify_array_checksums).
[[nodiscard]] std::expected<std::pair<std::filesystem::path, SegmentCsr>, IoError> load_csr_for_layout(
    const std::filesystem::path& dir, const DiskGraphMeta& meta, const std::filesystem::path& cache_dir,
    PendingChecks* pending = nullptr);

// One set of heap arrays from segments in ascending order: slots and endpoint records
// concatenated, every node's runs rebuilt segment by segment with edge numbers rebased, and the
// connection-type index and peer-count histogram merged. InvalidData for a range outside its
// array, or node-slot or edge-record totals at or above 2^32.
[[nodiscard]] std::expected<SegmentCsr, IoError> merge_segments(std::span<const SegmentCsr> segments);

}  // namespace ombrel::graph::storage::disk
