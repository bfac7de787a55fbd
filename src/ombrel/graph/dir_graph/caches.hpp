#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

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

// What a committed write may have changed, for the statistics that outlive it: a write of
// unknown reach changes everything; else the node types that gained nodes and the node
// properties (by the name the statement wrote) that were set or removed on any type.
struct WriteReach {
  bool everything = true;
  std::set<std::string, std::less<>> node_types;
  std::set<std::string, std::less<>> properties;
};

// Raises the graph's generation after a committed write of `reach`. The distinct-value counts
// current before it stay current for the new generation but for those the write may have
// changed, which are counted again on their next use.
void advance_generation(DirGraph& graph, const WriteReach& reach);

}  // namespace ombrel::graph::dir_graph
