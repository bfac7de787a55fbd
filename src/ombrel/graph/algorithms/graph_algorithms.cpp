/*
 * Shared groundwork for the graph algorithms: stop checks, node scoping, adjacency building, edge
 * weights and modularity. Algorithms work on positions in a node list, and position_map translates
 * storage indices to them. The adjacency builder maps the nodes, gathers qualifying edges under
 * stop checks, then packs them into rows. Modularity and outgoing neighbours stay with storage
 * indices and read the graph directly.
 */
#include "ombrel/graph/algorithms/graph_algorithms.hpp"

#include <algorithm>

#include "ombrel/graph/algorithms/detail/qualifying_edges.hpp"
#include "ombrel/graph/algorithms/detail/weighted_edges.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/stop_request.hpp"

namespace ombrel::graph::algorithms {

std::string algorithm_timeout_err() {
  return "CALL procedure timed out. To extend the deadline, pass timeout_ms=N in Python or in the MCP "
         "cypher_query tool, or --timeout-ms N on the CLI; 0 means no deadline. Scope to a subgraph with "
         "{node_type: '...', where: '...'} to run on fewer nodes.";
}

std::expected<void, std::string> stop_check(const StopConditions& stop, std::chrono::steady_clock::time_point now) {
  // A moment equal to the deadline still passes. Without a deadline, only a stop request can fail
  // the check, and it gives the same text.
  if (stop.deadline && now > *stop.deadline) return std::unexpected(algorithm_timeout_err());
  if (storage::stop_requested(stop.cancel)) {
    return std::unexpected(algorithm_timeout_err());
  }
  return {};
}

std::expected<void, std::string> stop_check(const StopConditions& stop) {
  return stop_check(stop, std::chrono::steady_clock::now());
}

std::vector<std::uint32_t> position_map(std::uint32_t node_bound, std::span<const std::uint32_t> nodes) {
  std::vector<std::uint32_t> positions(node_bound, kNotListed);
  // With bound 5 and nodes {3, 1}, entry 3 becomes 0, entry 1 becomes 1 and the rest stay
  // kNotListed. Every node must be below the bound, since the write is unchecked; a node listed
  // twice keeps its later position.
  for (std::uint32_t i = 0; i < nodes.size(); ++i) positions[nodes[i]] = i;
  return positions;
}

NodeList scoped_node_set(const dir_graph::DirGraph& graph, const NodeSet* scope) {
  NodeList nodes;
  // The list follows the storage's own node order, whatever the scope, and a null scope takes
  // every node.
  for (const std::uint32_t node : graph.backend.node_indices()) {
    if (scope == nullptr || scope->contains(node)) nodes.push_back(node);
  }
  return nodes;
}

std::expected<ScopedAdjacency, std::string> build_scoped_adjacency_over(const dir_graph::DirGraph& graph,
                                                                        NodeList nodes,
                                                                        const ConnectionKeys& connection_types,
                                                                        const StopConditions& stop) {
  const auto positions = position_map(graph.backend.node_slot_bound(), nodes);
  std::vector<PositionPair> pairs;
  auto walked = detail::walk_qualifying_edges(graph.backend, positions, connection_types, &stop,
                                              [&](std::uint32_t source, std::uint32_t target) {
                                                pairs.emplace_back(source, target);
                                              });
  if (!walked) return std::unexpected(std::move(walked.error()));
  PositionCsr neighbors = undirected_csr(static_cast<std::uint32_t>(nodes.size()), pairs);
  // Parallel edges, and edges running both ways between two nodes, would otherwise repeat a
  // neighbour in a row.
  sort_and_dedupe_rows(neighbors);
  // The rows hold positions in this very list, so the two travel together and the list must not be
  // reordered afterwards. It is moved only now because its size was needed above.
  return ScopedAdjacency{std::move(nodes), std::move(neighbors)};
}

ConnectionKeys connection_keys_of(const ConnectionNames& names) {
  // No list stays no list, meaning all types, which differs from an empty list of keys.
  if (!names) return std::nullopt;
  std::vector<storage::InternedKey> keys;
  keys.reserve(names->size());
  for (const std::string& name : *names) keys.push_back(storage::InternedKey::from_name(name));
  return keys;
}

double edge_weight(const dir_graph::DirGraph& graph, std::uint32_t edge,
                   const std::optional<std::string>& weight_property) {
  if (!weight_property) return 1.0;
  // Interns the name on each call; a loop over many edges can get the key once from weight_key_of
  // and use live_edge_weight.
  return detail::live_edge_weight(graph, edge, storage::InternedKey::from_name(*weight_property));
}

double compute_modularity(const dir_graph::DirGraph& graph, std::span<const std::uint32_t> community_by_node,
                          const NodeSet& in_scope, const std::optional<std::string>& weight_property,
                          const ConnectionNames& connection_types) {
  std::optional<std::uint32_t> largest;
  for (const std::uint32_t node : graph.backend.node_indices()) {
    if (in_scope.contains(node)) largest = std::max(largest.value_or(0), community_by_node[node]);
  }
  if (!largest) return 0.0;
  // Community ids index these arrays directly, so memory grows with the largest id in scope, not
  // with the number of communities. Adding as size_t keeps the largest 32-bit id from wrapping to
  // zero.
  std::vector<double> internal(*largest + std::size_t{1}, 0.0);
  std::vector<double> degree(*largest + std::size_t{1}, 0.0);
  double m = 0.0;
  detail::walk_weighted_edges(graph, detail::weight_key_of(weight_property), connection_keys_of(connection_types),
                              [&](std::uint32_t source, std::uint32_t target, double weight) {
                                if (!in_scope.contains(source) || !in_scope.contains(target)) return;
                                const std::uint32_t c = community_by_node[source];
                                const std::uint32_t d = community_by_node[target];
                                degree[c] += weight;
                                m += weight;
                                // Both ends add the weight, so degrees sum to 2m. A self-loop adds
                                // twice to its one community and once to m, which keeps that
                                // balance.
                                degree[d] += weight;
                                if (c == d) internal[c] += weight;
                              });
  // Covers a scope without edges as well as weights that cancel out, and prevents a division by
  // zero below.
  if (m == 0.0) return 0.0;
  double modularity = 0.0;
  for (std::size_t c = 0; c < internal.size(); ++c) {
    const double share = degree[c] / (2.0 * m);
    // Two unit edges, each inside its own community, give m = 2 and a degree of 2 per community:
    // 1/2 - (2/4)^2 = 0.25 each, 0.5 in all.
    modularity += internal[c] / m - share * share;
  }
  return modularity;
}

NodeList filtered_neighbors_outgoing(const dir_graph::DirGraph& graph, std::uint32_t node,
                                     const ConnectionKeys& connection_types) {
  NodeList targets;
  if (!connection_types) {
    for (const std::uint32_t target : graph.backend.neighbors_directed(node, storage::Direction::Outgoing)) {
      targets.push_back(target);
    }
    return targets;
  }
  // Types belong to edges, so filtering has to walk edges instead of neighbours. Each allowed edge
  // adds its target, and two such edges to one node list it twice.
  for (const storage::GraphEdgeRef& edge : graph.backend.edges_directed(node, storage::Direction::Outgoing)) {
    if (connection_allowed(connection_types, edge.conn_type)) targets.push_back(edge.target);
  }
  return targets;
}

}  // namespace ombrel::graph::algorithms
