#pragma once
#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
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
// entries together, nodes ascending, connection types ascending within a node, input order
// among equal keys. Each chunk is sorted in memory on the pool; runs of several chunks are
// sorted into "chunk_{prefix}_{c}.bin" in `scratch_dir` and merged on the calling thread.
[[nodiscard]] std::expected<MmapOrVec<CsrEdge>, IoError> merge_sort_build(
    std::span<const PendingEdge> input, Direction direction, const std::filesystem::path& scratch_dir,
    const std::filesystem::path& output_dir, std::string_view prefix, const MergeSortTuning& tuning, bool debug);
// Sorts the endpoint records by target into "in_edges.bin" in `output_dir`, in the order of
// merge_sort_build's in direction; chunks of OMBREL_CSR_CHUNK_MB go through "_in_sort" there.
[[nodiscard]] std::expected<MmapOrVec<CsrEdge>, IoError> build_in_edges_merge_sort(
    std::span<const EdgeEndpoints> endpoints, const std::filesystem::path& output_dir, bool debug);
// Removes a scratch file; a missing one counts as removed.
[[nodiscard]] std::expected<void, IoError> remove_scratch_file(const std::filesystem::path& path);

// A range of edges cut into consecutive blocks for the parallel passes: a few per worker of the
// pool, each at least kBlockEdges long so that per-block counts stay small beside the edges.
struct EdgeBlocks {
  static constexpr std::size_t kBlockEdges = 262144;
  static constexpr std::size_t kBlocksPerWorker = 4;
  std::size_t edges;
  std::size_t size;
  explicit EdgeBlocks(std::size_t m);
  std::size_t count() const { return (edges + size - 1) / size; }
  // The edges [first, second) of block b.
  std::pair<std::size_t, std::size_t> operator[](std::size_t b) const {
    return {b * size, std::min(edges, (b + 1) * size)};
  }
};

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

// The connection types of a set of edges: their keys ascending and their edge counts.
struct TypeTable {
  std::vector<std::uint64_t> keys;
  std::unordered_map<std::uint64_t, std::uint64_t> counts;
  // The position of a key of the table among the keys; a few keys are counted without branches.
  std::uint32_t rank(std::uint64_t type) const {
    if (keys.size() > 16) {
      return static_cast<std::uint32_t>(std::lower_bound(keys.begin(), keys.end(), type) - keys.begin());
    }
    std::uint32_t below = 0;
    for (const std::uint64_t key : keys) below += key < type ? 1 : 0;
    return below;
  }
};
// Every edge's type with its count, and the degree of each node below `node_bound` in one
// direction: edges by source (out) or by target (in).
struct EdgeCounts {
  TypeTable types;
  std::vector<std::uint64_t> degrees;
};
// Counts both in one pass on the pool.
EdgeCounts count_edges(std::span<const EdgeEndpoints> endpoints, std::uint32_t node_bound, Direction direction);

// Per connection type, types ascending, a list of u32 values: the layout of the index and
// histogram files.
struct TypeArrays {
  std::vector<std::uint64_t> types;
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> values;
};

// The out-edges of the partitioned build, in "out_offsets.bin" and "out_edges.bin" of
// `output_dir`, and per type the nodes whose run has edges of it (the connection-type index).
struct CsrRuns {
  MmapOrVec<std::uint64_t> offsets;
  MmapOrVec<CsrEdge> edges;
  TypeArrays groups;
  // The rank of each edge's type among the table's keys, a byte per edge; none past 256 types.
  std::unique_ptr<std::uint8_t[]> edge_ranks;
};
// Places every edge in the run of its source, runs sorted by type then edge index, through a
// counting sort by partitions of at most `chunk` nodes, on the pool.
[[nodiscard]] std::expected<CsrRuns, IoError> build_out_runs(std::span<const EdgeEndpoints> endpoints,
                                                             const TypeTable& types, std::uint32_t node_bound,
                                                             std::uint64_t chunk,
                                                             const std::filesystem::path& output_dir);

// Per type the (node, count) pairs of the live edges in the in-runs, which are sorted by type:
// the peer-count histogram when every live edge has a run. The entries name their edges in no
// useful order, so the types are read from the byte ranks of build_out_runs, which stay in cache
// where the endpoint records would not.
TypeArrays in_run_counts(std::span<const std::uint64_t> offsets, std::span<const CsrEdge> entries,
                         const std::uint8_t* edge_ranks, std::span<const std::uint64_t> keys);

struct ConnTypeIndex {
  MmapOrVec<std::uint64_t> types;
  MmapOrVec<std::uint64_t> offsets;
  MmapOrVec<std::uint32_t> sources;
};
// Per connection type the sorted sources with out-edges of it in the CSR, written to the three
// "conn_type_index_*.bin" files in `dir` and mapped.
[[nodiscard]] std::expected<ConnTypeIndex, IoError> write_conn_type_index(const TypeArrays& index,
                                                                          const std::filesystem::path& dir);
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
[[nodiscard]] std::expected<PeerCountHistogram, IoError> write_peer_count_histogram(const TypeArrays& histogram,
                                                                                    const std::filesystem::path& dir);

}  // namespace ombrel::graph::storage::disk
