#include "ombrel/graph/algorithms/graph_algorithms.hpp"

#include "ombrel/graph/algorithms/detail/qualifying_edges.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::algorithms {

std::string algorithm_timeout_err() {
  return "CALL procedure timed out. To extend the deadline, pass timeout_ms=N in Python or in the MCP "
         "cypher_query tool, or --timeout-ms N on the CLI; 0 means no deadline. Scope to a subgraph with "
         "{node_type: '...', where: '...'} to run on fewer nodes.";
}

std::expected<void, std::string> stop_check(const StopConditions& stop, std::chrono::steady_clock::time_point now) {
  if (stop.deadline && now > *stop.deadline) return std::unexpected(algorithm_timeout_err());
  if (stop.cancel != nullptr && stop.cancel->load(std::memory_order_relaxed)) {
    return std::unexpected(algorithm_timeout_err());
  }
  return {};
}

std::expected<void, std::string> stop_check(const StopConditions& stop) {
  return stop_check(stop, std::chrono::steady_clock::now());
}

std::vector<std::uint32_t> position_map(std::uint32_t node_bound, std::span<const std::uint32_t> nodes) {
  std::vector<std::uint32_t> positions(node_bound, kNotListed);
  for (std::uint32_t i = 0; i < nodes.size(); ++i) positions[nodes[i]] = i;
  return positions;
}

NodeList scoped_node_set(const dir_graph::DirGraph& graph, const NodeSet* scope) {
  NodeList nodes;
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
  sort_and_dedupe_rows(neighbors);
  return ScopedAdjacency{std::move(nodes), std::move(neighbors)};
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
  for (const storage::GraphEdgeRef& edge : graph.backend.edges_directed(node, storage::Direction::Outgoing)) {
    if (connection_allowed(connection_types, edge.conn_type)) targets.push_back(edge.target);
  }
  return targets;
}

}  // namespace ombrel::graph::algorithms
