#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/graph/introspection/neighbors.hpp"
#include "ombrel/graph/schema/type_configs.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::storage {
class StringInterner;  // used by reference only
}  // namespace ombrel::graph::storage
namespace ombrel::graph::storage::backend {
class GraphBackend;  // used by reference only
}  // namespace ombrel::graph::storage::backend
namespace ombrel::graph::storage::disk {
class DiskGraph;  // used by reference only
}  // namespace ombrel::graph::storage::disk

// The type connectivity of a graph: every (source node type, connection type, target node
// type) among its live edges with the number of edges that carry it, counted in one pass over
// the edges, cached on the graph and regrouped per node type. Nothing here fails; a key the
// interner cannot name drops its row. No cache lock is held while walking, deriving or
// validating, so every function may run on many threads over one graph.
namespace ombrel::graph::introspection {

using schema::ConnectivityTriple;

// (source type, connection type, target type) by key.
struct ConnectivityKey {
  storage::InternedKey src;
  storage::InternedKey conn;
  storage::InternedKey tgt;
  friend bool operator==(const ConnectivityKey&, const ConnectivityKey&) = default;
};
struct ConnectivityKeyHash {
  std::size_t operator()(const ConnectivityKey& key) const;
};
using ConnectivityCounts = std::unordered_map<ConnectivityKey, std::uint64_t, ConnectivityKeyHash>;

// The counts of a full walk over a memory, forked or mapped storage under any number of
// recording layers: edge slots in slot order, node types asked of `storage` itself (so
// overlays answer for their nodes). An edge with an end that has no type is not counted. A
// disk storage is walked the same way, on the calling thread.
ConnectivityCounts compute_serial(const storage::backend::GraphBackend& storage);

// The counts by name, in no order; a row with a key the interner cannot name is left out.
std::vector<ConnectivityTriple> named_connectivity_rows(const storage::StringInterner& names,
                                                       const ConnectivityCounts& counts);

// A run of edge ids [begin, end).
struct EdgeIdRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  friend bool operator==(const EdgeIdRange&, const EdgeIdRange&) = default;
};
// The shortest chunk of the parallel disk walk.
inline constexpr std::uint32_t kMinChunkEdges = 1u << 20;
// The chunks of `edges` ids for `threads` threads: length edges / threads when that exceeds
// kMinChunkEdges, else kMinChunkEdges; the last chunk takes what is left.
std::vector<EdgeIdRange> plan_edge_chunks(std::uint32_t edges, std::uint32_t threads);

// The counts of a full walk over the disk graph's endpoint records, in chunks run on the
// current task arena and merged in chunk order. Tombstones and edges with an end below no
// live node slot are not counted. A mapped base endpoint array is advised sequential before
// and released after.
ConnectivityCounts compute_disk_parallel(const storage::disk::DiskGraph& disk);

// Reports each read-ahead advice (MADV_SEQUENTIAL, MADV_DONTNEED) the disk walk gives on the
// calling thread while alive: a test seam. Probes do not nest.
class ScopedReadAheadProbe {
 public:
  explicit ScopedReadAheadProbe(std::function<void(int advice)> probe);
  ~ScopedReadAheadProbe();
  ScopedReadAheadProbe(const ScopedReadAheadProbe&) = delete;
  ScopedReadAheadProbe& operator=(const ScopedReadAheadProbe&) = delete;

 private:
  std::function<void(int)> probe_;
};

// The graph's connectivity by name: the parallel walk on a disk storage (under any recording
// layers), the serial walk otherwise; ordered by count, largest first, equal counts by
// (src, conn, tgt).
std::vector<ConnectivityTriple> compute_type_connectivity(const dir_graph::DirGraph& graph);

// Sorts by (src, conn, tgt), each compared as bytes: the order saved lists are written in.
void sort_connectivity_triples(std::vector<ConnectivityTriple>& rows);

// Per connection type: the sum of its rows' counts and the source and target types seen.
struct DerivedEdgeStats {
  std::unordered_map<std::string, std::uint64_t> edge_counts;
  std::unordered_map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> endpoint_types;
};
// Every row's connection type gets an entry, a row of count 0 too.
DerivedEdgeStats derive_edge_counts_from_triples(std::span<const ConnectivityTriple> rows);

// Graphs with more core node types than this warm the connectivity cache.
inline constexpr std::size_t kWarmCoreTypes = 200;
// The node types of the type index that are not supporting types (keys of parent_types).
std::size_t core_type_count(const dir_graph::DirGraph& graph);

// Fills the connectivity cache of a graph of more than kWarmCoreTypes core types that has
// none: walks, installs the edge counts derived from the rows when the graph has none, then
// the rows. Another caller's install meanwhile is replaced.
void warm_type_connectivity_cache(const dir_graph::DirGraph& graph);

// A copy of the cached connectivity when it can be trusted: always when no row counts 0,
// otherwise only while its sums per connection type equal the graph's edge counts (obtained,
// and cached, for this) for every connection type the graph has. None without a cache; nothing
// is computed then.
std::optional<std::vector<ConnectivityTriple>> validated_type_connectivity_cache(const dir_graph::DirGraph& graph);

// A copy of the cached connectivity; without one, computes it and installs it first.
std::vector<ConnectivityTriple> get_or_compute_type_connectivity(const dir_graph::DirGraph& graph);

// The rows of `node_type` regrouped: rows with src `node_type` as outgoing (conn, tgt), rows
// with tgt `node_type` as incoming (conn, src); each list by count, largest first, equal
// counts in row order.
NeighborsSchema neighbors_from_triples(std::span<const ConnectivityTriple> rows, std::string_view node_type);

// Every node type named as src or tgt of a connectivity list, with its regrouped rows.
struct TypeConnectivityIndex {
  std::unordered_map<std::string, NeighborsSchema> schemas;

  // Each type's lists as neighbors_from_triples gives them.
  static TypeConnectivityIndex from_triples(std::span<const ConnectivityTriple> rows);
};

}  // namespace ombrel::graph::introspection
