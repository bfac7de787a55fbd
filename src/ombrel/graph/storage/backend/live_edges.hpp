#pragma once
#include <cstdint>
#include <functional>

#include "ombrel/graph/dir_graph/node_data.hpp"

namespace ombrel::graph::storage::backend {

class GraphBackend;

// Calls `visit` with every live edge's index and record, in ascending index order.
void for_each_live_edge(const GraphBackend& storage,
                        const std::function<void(std::uint32_t, const dir_graph::EdgeData&)>& visit);

// One live edge as the endpoint walk gives it.
struct LiveEdgeEnds {
  std::uint32_t edge;
  std::uint32_t source;
  std::uint32_t target;
  InternedKey conn_type;
};

// Calls `visit` with every live edge's index, endpoints and connection type, in ascending index
// order, until it returns false. Reads no edge record, so a disk graph materialises nothing.
void walk_live_edge_ends(const GraphBackend& storage, const std::function<bool(const LiveEdgeEnds&)>& visit);

}  // namespace ombrel::graph::storage::backend
