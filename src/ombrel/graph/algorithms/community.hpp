#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/algorithms/graph_algorithms.hpp"

namespace ombrel::graph::algorithms {

// The node list of a structural scope. With node-type names, the nodes of each named type in
// type-index order, type after type (names without nodes add none; the keys only filter
// edges later); else, with connection-type keys, every endpoint of an edge of one of those
// types once, in ascending node index; else every live node in storage order.
NodeList scoped_universe(const dir_graph::DirGraph& graph, const std::optional<std::vector<std::string>>& node_types,
                         const ConnectionKeys& connection_types);

// The undirected neighbour lists of a node list, each read from the storage when asked instead
// of held: for storages on which holding all lists costs too much memory. Borrows the graph,
// which must outlive it; one instance serves one thread.
class DedupNeighborSource {
 public:
  DedupNeighborSource(const dir_graph::DirGraph& graph, NodeList nodes, ConnectionKeys connection_types);

  const NodeList& nodes() const { return nodes_; }
  // Fills `out` (emptied first, its memory kept for the next call) with the positions of the
  // listed nodes that share an allowed edge with the node at `position`, itself left out,
  // ascending and without repeats: build_scoped_adjacency_over's list for that position.
  void neighbors_deduped(std::uint32_t position, std::vector<std::uint32_t>& out) const;

 private:
  const dir_graph::DirGraph& graph_;
  NodeList nodes_;
  std::vector<std::uint32_t> positions_;  // position map of nodes_
  ConnectionKeys connection_types_;
};

}  // namespace ombrel::graph::algorithms
