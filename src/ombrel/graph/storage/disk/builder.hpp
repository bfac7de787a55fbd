#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "ombrel/graph/storage/disk/csr.hpp"
#include "ombrel/graph/storage/mapped/mmap_vec.hpp"
#include "ombrel/graph/storage/walk_types.hpp"

namespace ombrel::graph::storage::disk {

using mapped::IoError;
using mapped::MmapOrVec;

// An environment number: an optional "+" and decimal digits fitting 64 bits; anything else,
// and 0, count as unset.
std::optional<std::uint64_t> env_number(const char* name);
// True when the variable is set to valid text (the empty text included).
bool env_flag(const char* name);

// The chunking of the external sorts, read from OMBREL_CSR_CHUNK_MB and OMBREL_CSR_FORCE_CHUNKS.
struct MergeSortTuning {
  std::optional<std::uint64_t> chunk_mb;
  std::optional<std::uint64_t> force_chunks;
  static MergeSortTuning from_env();
};

// Sorts the queue for one direction into "{prefix}_edges.bin" in `output_dir`: each node's
// entries together, nodes ascending, connection types ascending within a node. Runs of
// several chunks are sorted into "chunk_{prefix}_{c}.bin" in `scratch_dir` and merged.
[[nodiscard]] std::expected<MmapOrVec<CsrEdge>, IoError> merge_sort_build(
    std::span<const PendingEdge> input, Direction direction, const std::filesystem::path& scratch_dir,
    const std::filesystem::path& output_dir, std::string_view prefix, const MergeSortTuning& tuning, bool debug);
// The in-edge sort of the partitioned build: endpoints by target into "in_edges.bin" in
// `output_dir`, its chunks in "_in_sort" there.
[[nodiscard]] std::expected<MmapOrVec<CsrEdge>, IoError> build_in_edges_merge_sort(
    std::span<const EdgeEndpoints> endpoints, const std::filesystem::path& output_dir, bool debug);
// Removes a scratch file; a missing one counts as removed.
[[nodiscard]] std::expected<void, IoError> remove_scratch_file(const std::filesystem::path& path);

// Out-edges of the partitioned build: scatters the edges into their sources' runs of a new
// "out_edges.bin" in `output_dir` (partitions of `chunk` nodes), then sorts each run by type
// on the pool.
[[nodiscard]] std::expected<MmapOrVec<CsrEdge>, IoError> build_csr_partitioned(
    std::span<const EdgeEndpoints> endpoints, std::span<const std::uint64_t> out_offsets, std::uint32_t node_bound,
    std::uint64_t chunk, const std::filesystem::path& output_dir, bool debug);

struct ConnTypeIndex {
  MmapOrVec<std::uint64_t> types;
  MmapOrVec<std::uint64_t> offsets;
  MmapOrVec<std::uint32_t> sources;
};
// Per connection type the sorted sources with out-edges of it in the CSR, written to the three
// "conn_type_index_*.bin" files in `dir` and mapped.
[[nodiscard]] std::expected<ConnTypeIndex, IoError> write_conn_type_index(std::span<const std::uint64_t> out_offsets,
                                                                          std::span<const CsrEdge> out_edges,
                                                                          std::span<const EdgeEndpoints> endpoints,
                                                                          std::uint32_t node_bound,
                                                                          const std::filesystem::path& dir, bool debug);

struct PeerCountHistogram {
  MmapOrVec<std::uint64_t> types;
  MmapOrVec<std::uint64_t> offsets;
  MmapOrVec<std::uint32_t> entries;  // (peer, count) pairs
};
// Per connection type the live edges ending at each target, written to the three
// "peer_count_*.bin" files in `dir` and mapped; nothing is written when `endpoints` is empty.
[[nodiscard]] std::expected<PeerCountHistogram, IoError> write_peer_count_histogram(
    std::span<const EdgeEndpoints> endpoints, bool mapped_input, const std::filesystem::path& dir, bool debug);

}  // namespace ombrel::graph::storage::disk
