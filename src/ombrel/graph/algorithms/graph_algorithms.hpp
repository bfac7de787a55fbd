#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/algorithms/position_csr.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/walk_types.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::algorithms {

class NodeSet;

// The limits a query puts on a graph algorithm, tested by its workers at spaced points.
struct StopConditions {
  storage::Deadline deadline;
  const std::atomic<bool>* cancel = nullptr;  // may be null: no cancel flag; not owned
};

// The text every graph algorithm reports when a stop check fails, for the cancel flag too.
std::string algorithm_timeout_err();

// Fails with algorithm_timeout_err() when `now` is later than the deadline (equal times
// pass), or else when the cancel flag is set.
[[nodiscard]] std::expected<void, std::string> stop_check(const StopConditions& stop,
                                                          std::chrono::steady_clock::time_point now);
// stop_check at the present moment of the monotonic clock.
[[nodiscard]] std::expected<void, std::string> stop_check(const StopConditions& stop);

// Node indices; a node's position is its place in the list.
using NodeList = std::vector<std::uint32_t>;
// The connection-type keys an edge must have one of; none lets every edge pass, an empty
// list none.
using ConnectionKeys = std::optional<std::vector<storage::InternedKey>>;

// The position-map entry of a node that is not in the list.
inline constexpr std::uint32_t kNotListed = 0xFFFFFFFFu;

// Each listed node's position, indexed by node index below `node_bound`; kNotListed elsewhere.
std::vector<std::uint32_t> position_map(std::uint32_t node_bound, std::span<const std::uint32_t> nodes);

// The live node indices in storage order; with `scope` (may be null: the whole graph) only
// its members.
NodeList scoped_node_set(const dir_graph::DirGraph& graph, const NodeSet* scope);

// A node list as a simple undirected graph: for each position its neighbours' positions,
// ascending and without repeats.
struct ScopedAdjacency {
  NodeList nodes;
  PositionCsr neighbors;
};

// The listed nodes joined once wherever an edge of an allowed type links two different listed
// nodes, in either direction. Runs the stop check after every 1,048,576th live edge walked;
// a failed check gives its text and nothing built.
[[nodiscard]] std::expected<ScopedAdjacency, std::string> build_scoped_adjacency_over(
    const dir_graph::DirGraph& graph, NodeList nodes, const ConnectionKeys& connection_types,
    const StopConditions& stop);

// The targets of the node's outgoing edges of an allowed type (every type without keys), one
// entry per edge in the storage's edge order: parallel edges list their target twice and a
// self-loop lists the node. Not restricted to any node list.
NodeList filtered_neighbors_outgoing(const dir_graph::DirGraph& graph, std::uint32_t node,
                                     const ConnectionKeys& connection_types);

// Relationship-type names as a CALL gives them; none lets every edge pass, an empty list none.
using ConnectionNames = std::optional<std::vector<std::string>>;
// The InternedKey of each name, in list order.
ConnectionKeys connection_keys_of(const ConnectionNames& names);

// The weight of an edge for the community algorithms: 1.0 without `weight_property`, for an
// edge index out of range or deleted, and for a property that is missing or not a number;
// else a UniqueId, Int64 or Float64 value as a float, taken as it is (zero, negative, NaN).
double edge_weight(const dir_graph::DirGraph& graph, std::uint32_t edge,
                   const std::optional<std::string>& weight_property);

// The Newman-Girvan modularity (resolution 1) of `community_by_node` (indexed by node index)
// over the live edges of an allowed type whose two endpoints are `in_scope`, weighted by
// edge_weight. 0.0 when no live node is in scope or the edges weigh exactly 0.0 in total.
double compute_modularity(const dir_graph::DirGraph& graph, std::span<const std::uint32_t> community_by_node,
                          const NodeSet& in_scope, const std::optional<std::string>& weight_property,
                          const ConnectionNames& connection_types);

// Whether an edge of connection type `key` passes `connection_types`.
inline bool connection_allowed(const ConnectionKeys& connection_types, storage::InternedKey key) {
  if (!connection_types) return true;
  for (const storage::InternedKey allowed : *connection_types) {
    if (allowed == key) return true;
  }
  return false;
}

}  // namespace ombrel::graph::algorithms
