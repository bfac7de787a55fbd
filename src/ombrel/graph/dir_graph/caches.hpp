#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage {
class NodeView;  // used by reference only
}  // namespace ombrel::graph::storage

namespace ombrel::graph::dir_graph {

// Statistics cached on a graph. Each may be called by many readers of one graph at once: the
// caches have their own locks, and no lock is held while the storage is scanned.

// Edges per connection type name, counted on first use and then shared until invalidated.
std::shared_ptr<const EdgeTypeCounts> get_edge_type_counts(const DirGraph& graph);
bool has_edge_type_counts_cache(const DirGraph& graph);
// Replaces the edge counts with `counts`, shared.
void install_edge_type_counts(const DirGraph& graph, std::shared_ptr<const EdgeTypeCounts> counts);
// Drops the edge counts, then the type connectivity (after any edge write).
void invalidate_edge_type_counts_cache(const DirGraph& graph);
// A copy of the cached connectivity; none when not built. Never builds.
std::optional<std::vector<schema::ConnectivityTriple>> get_type_connectivity(const DirGraph& graph);
bool has_type_connectivity_cache(const DirGraph& graph);
// Replaces the connectivity with `rows` (an empty list is a built cache).
void install_type_connectivity(const DirGraph& graph, std::vector<schema::ConnectivityTriple> rows);

// The types above this many nodes get no distinct-value count.
inline constexpr std::size_t kNdvMaxNodes = 200'000;

// The number of distinct values of the property among the type's nodes, cached for the
// graph's generation; none for an unknown or empty type, one of more than kNdvMaxNodes nodes,
// or no value at all.
std::optional<std::uint64_t> property_ndv(const DirGraph& graph, std::string_view node_type,
                                          std::string_view property);

// The upkeep of the distinct-value counts by a writing statement: it keeps what the counts held
// for each node it writes, and its commit moves those nodes from the values they held to the
// values they hold, so that the counts stay what a recount would give without a recount.

// The value the count of (type, property) takes from `view`; none when the node has none.
std::optional<datatypes::Value> counted_value(const storage::NodeView& view, std::string_view node_type,
                                              std::string_view property, storage::InternedKey key);

// Opens the statement's record when the graph holds counts of its generation; else none, and
// the writes below cost a test each.
void begin_ndv_watch(DirGraph& graph);
// Before the statement first writes or deletes `node` of type `node_type`: keeps its values.
void note_node_write(DirGraph& graph, std::uint32_t node, storage::InternedKey node_type);
// The same, reading the node's type; nothing for a node that does not exist.
void note_node_write(DirGraph& graph, std::uint32_t node);
// After the statement made `node` of type `node_type`.
void note_node_made(DirGraph& graph, std::uint32_t node, std::string_view node_type);
// The statement committed: moves every written node's values in `cache`, which holds the
// counts of the graph's generation before the statement, and drops the counts taken during the
// statement (every count, without a record) and those of the types past their budget. Takes
// the record off the graph. The caller holds the cache's lock.
void apply_ndv_watch(DirGraph& graph, NdvCache& cache);
// The statement failed: takes the record off and drops the counts taken during the statement,
// which may have seen part of its writes.
void abandon_ndv_watch(DirGraph& graph);

// What a committed write may have changed, for the statistics that outlive it: a write whose
// every node write kept the distinct-value counts up (a CREATE, MERGE, SET, REMOVE or DELETE
// clause) changes none of them; any other may change any.
struct WriteReach {
  bool everything = true;
};

// Raises the graph's generation after a committed write of `reach`. The distinct-value counts
// current before it stay current for the new generation, moved by the statement's record of
// the nodes it wrote (distinct_counts.hpp); a write of unknown reach leaves them to be counted
// again on their next use.
void advance_generation(DirGraph& graph, const WriteReach& reach);

}  // namespace ombrel::graph::dir_graph
