#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "ombrel/graph/algorithms/graph_algorithms.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/backend/live_edges.hpp"

namespace ombrel::graph::algorithms::detail {

// The key of the weight property name, or none.
std::optional<storage::InternedKey> weight_key_of(const std::optional<std::string>& weight_property);

// The weight `record` carries under `weight_key` (edge_weight's rule): 1.0 without a key or
// without a numeric property of that key.
double record_weight(const dir_graph::EdgeData& record, std::optional<storage::InternedKey> weight_key);

// record_weight of the live edge `edge`'s record.
double live_edge_weight(const dir_graph::DirGraph& graph, std::uint32_t edge, storage::InternedKey weight_key);

// Calls `visit(source, target, weight)` for every live edge of an allowed type, in edge order,
// with its record_weight. Edge records are read only when a weight key is given. A template so
// that the per-edge visit inlines into the walk.
template <class Visit>
void walk_weighted_edges(const dir_graph::DirGraph& graph, std::optional<storage::InternedKey> weight_key,
                         const ConnectionKeys& connection_types, Visit&& visit) {
  storage::backend::walk_live_edge_ends(graph.backend, [&](const storage::backend::LiveEdgeEnds& edge) {
    if (connection_allowed(connection_types, edge.conn_type)) {
      visit(edge.source, edge.target, weight_key ? live_edge_weight(graph, edge.edge, *weight_key) : 1.0);
    }
    return true;
  });
}

}  // namespace ombrel::graph::algorithms::detail
