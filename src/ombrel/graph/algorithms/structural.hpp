#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/algorithms/graph_algorithms.hpp"

// The structural algorithms of a scoped part of the graph, seen as a simple undirected graph
// (the ready set alone follows edge directions). Scope: node-type names, else the endpoints
// of edges of the connection types, else every node (scoped_universe). Each holds one storage
// query scope for its run and fails only with algorithm_timeout_err() or a size cap.
namespace ombrel::graph::algorithms {

class NodeSet;

using NodeTypeNames = std::optional<std::vector<std::string>>;

// A node index with a count or a measure of it.
struct NodeCount {
  std::uint32_t node;
  std::uint64_t count;
  friend bool operator==(const NodeCount&, const NodeCount&) = default;
};
struct NodeMeasure {
  std::uint32_t node;
  double value;
  friend bool operator==(const NodeMeasure&, const NodeMeasure&) = default;
};

// The weakly connected components, each listing its nodes in node-list order; grouped in the
// order of their first node, then stably sorted largest first. Stop check after every
// 1,048,576th live edge walked.
[[nodiscard]] std::expected<std::vector<NodeList>, std::string> weakly_connected_components_scoped(
    const dir_graph::DirGraph& graph, const NodeTypeNames& node_types, const ConnectionKeys& connection_types,
    const StopConditions& stop);

// The core number of every scoped node, in node-list order. On mapped and disk storage the
// neighbour lists are read on demand (stop check before every 1,048,576th degree and peel
// step), elsewhere materialised (the checks of build_scoped_adjacency_over only).
[[nodiscard]] std::expected<std::vector<NodeCount>, std::string> coreness_scoped(
    const dir_graph::DirGraph& graph, const NodeTypeNames& node_types, const ConnectionKeys& connection_types,
    const StopConditions& stop);

// The nodes (of the named types, else every node) that are not done and whose outgoing
// prerequisite edges of the connection types all lead to done nodes, with the number of such
// edges, in node-list order. Stop check before every 65,536th node.
[[nodiscard]] std::expected<std::vector<NodeCount>, std::string> ready_set_scoped(
    const dir_graph::DirGraph& graph, const NodeTypeNames& node_types, const ConnectionKeys& connection_types,
    const NodeSet& done, const StopConditions& stop);

// The number of triangles and the transitivity (three times the triangles over the connected
// triples; 0.0 without any). Stop check before every 65,536th position.
[[nodiscard]] std::expected<std::pair<std::uint64_t, double>, std::string> triangle_count_scoped(
    const dir_graph::DirGraph& graph, const NodeTypeNames& node_types, const ConnectionKeys& connection_types,
    const StopConditions& stop);

// Every scoped node's local clustering coefficient, in node-list order. Stop check before
// every 65,536th position.
[[nodiscard]] std::expected<std::vector<NodeMeasure>, std::string> clustering_coefficient_scoped(
    const dir_graph::DirGraph& graph, const NodeTypeNames& node_types, const ConnectionKeys& connection_types,
    const StopConditions& stop);

// The most scoped nodes eccentricity and diameter accept.
inline constexpr std::uint32_t kEccentricityNodeCap = 20'000;

// Every scoped node's greatest hop count to a node it reaches, in node-list order. Fails
// over kEccentricityNodeCap scoped nodes; stop check before every 1024th source and after
// every 1024th position a search takes.
[[nodiscard]] std::expected<std::vector<NodeCount>, std::string> eccentricity_scoped(
    const dir_graph::DirGraph& graph, const NodeTypeNames& node_types, const ConnectionKeys& connection_types,
    const StopConditions& stop);

// The greatest eccentricity, 0 for an empty scope.
[[nodiscard]] std::expected<std::uint64_t, std::string> diameter_scoped(const dir_graph::DirGraph& graph,
                                                                        const NodeTypeNames& node_types,
                                                                        const ConnectionKeys& connection_types,
                                                                        const StopConditions& stop);

}  // namespace ombrel::graph::algorithms
