/*
 * Chooses which nodes a structural algorithm covers and reads their undirected neighbours on
 * demand. A scope is a list of node indices, and DedupNeighborSource translates between those and
 * positions in the list, so its callers work with positions alone.
 */
#include "ombrel/graph/algorithms/community.hpp"

#include <algorithm>

#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/backend/live_edges.hpp"

namespace ombrel::graph::algorithms {
namespace {

using storage::Direction;

NodeList nodes_of_types(const dir_graph::DirGraph& graph, const std::vector<std::string>& node_types) {
  NodeList nodes;
  for (const std::string& name : node_types) {
    const auto listed = graph.type_indices.get(name);
    if (!listed) continue;
    for (const std::uint32_t node : *listed) nodes.push_back(node);
  }
  return nodes;
}

// The set removes repeats, since a node usually ends several edges, and the scan over all slots
// afterwards yields ascending order.
NodeList endpoints_of_types(const dir_graph::DirGraph& graph, const std::vector<storage::InternedKey>& keys) {
  const std::uint32_t bound = graph.backend.node_slot_bound();
  NodeSet met(bound);
  storage::backend::walk_live_edge_ends(graph.backend, [&](const storage::backend::LiveEdgeEnds& edge) {
    if (std::find(keys.begin(), keys.end(), edge.conn_type) != keys.end()) {
      met.insert(edge.source);
      met.insert(edge.target);
    }
    return true;
  });
  NodeList nodes;
  for (std::uint32_t node = 0; node < bound; ++node) {
    if (met.contains(node)) nodes.push_back(node);
  }
  return nodes;
}

}  // namespace

NodeList scoped_universe(const dir_graph::DirGraph& graph, const std::optional<std::vector<std::string>>& node_types,
                         const ConnectionKeys& connection_types) {
  // An empty list that is present still counts as a restriction: it selects no nodes, not the
  // whole graph.
  if (node_types) return nodes_of_types(graph, *node_types);
  if (connection_types) return endpoints_of_types(graph, *connection_types);
  return scoped_node_set(graph, nullptr);
}

// The position map is built from the member `nodes_`, because the parameter has been moved from by
// then. This relies on `nodes_` being declared before `positions_`.
DedupNeighborSource::DedupNeighborSource(const dir_graph::DirGraph& graph, NodeList nodes,
                                         ConnectionKeys connection_types)
    : graph_(graph),
      nodes_(std::move(nodes)),
      positions_(position_map(graph.backend.node_slot_bound(), nodes_)),
      connection_types_(std::move(connection_types)) {}

void DedupNeighborSource::neighbors_deduped(std::uint32_t position, std::vector<std::uint32_t>& out) const {
  out.clear();
  const std::uint32_t node = nodes_[position];
  const auto keep = [&](std::uint32_t peer) {
    // A peer outside the map is treated like one missing from the list.
    const std::uint32_t peer_position = peer < positions_.size() ? positions_[peer] : kNotListed;
    if (peer_position != kNotListed && peer_position != position) out.push_back(peer_position);
  };
  for (const Direction direction : {Direction::Outgoing, Direction::Incoming}) {
    if (!connection_types_) {
      for (const auto& [peer, edge] : graph_.backend.iter_peers_filtered(node, direction, std::nullopt)) keep(peer);
      continue;
    }
    for (const storage::GraphEdgeRef& edge : graph_.backend.edges_directed(node, direction)) {
      if (std::find(connection_types_->begin(), connection_types_->end(), edge.conn_type) == connection_types_->end()) {
        continue;
      }
      // The peer is the end opposite to `node`, which depends on the direction being read.
      keep(direction == Direction::Outgoing ? edge.target : edge.source);
    }
  }
  // Two nodes joined by edges both ways, or by parallel edges, yield the same position several
  // times. Sorting brings the repeats together, which unique needs as it drops only adjacent ones.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace ombrel::graph::algorithms
