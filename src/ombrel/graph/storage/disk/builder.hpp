#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
// Removes a scratch file; a missing one counts as removed.
[[nodiscard]] std::expected<void, IoError> remove_scratch_file(const std::filesystem::path& path);

// The timing lines of one direction of the partitioned build; null prints none.
struct PartitionedLabels {
  const char* scatter = nullptr;
  const char* sort = nullptr;
};
// One direction of the partitioned build: scatters the edges into the runs (given by
// `offsets`) of their source (out) or target (in) in a new "out_edges.bin" or "in_edges.bin"
// in `output_dir`, through partitions of `chunk` nodes, then sorts each run by type on the pool.
// `type_order[k]` ranks edge k's connection type among all types in ascending key order.
[[nodiscard]] std::expected<MmapOrVec<CsrEdge>, IoError> build_csr_partitioned(
    std::span<const EdgeEndpoints> endpoints, std::span<const std::uint64_t> offsets,
    std::span<const std::uint32_t> type_order, std::uint32_t node_bound, std::uint64_t chunk, Direction direction,
    const std::filesystem::path& output_dir, const PartitionedLabels& labels);

// A map keyed by connection type for the few types a graph usually has: a short list searched
// in order, spilling into a hash map past 16 types.
template <class V>
class TypeMap {
 public:
  V& operator[](std::uint64_t type) {
    for (auto& [t, value] : few_) {
      if (t == type) return value;
    }
    if (few_.size() < 16) return few_.emplace_back(type, V{}).second;
    return many_[type];
  }
  template <class Visit>
  void for_each(Visit visit) {
    for (auto& [t, value] : few_) visit(t, value);
    for (auto& [t, value] : many_) visit(t, value);
  }

 private:
  std::vector<std::pair<std::uint64_t, V>> few_;
  std::unordered_map<std::uint64_t, V> many_;
};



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
