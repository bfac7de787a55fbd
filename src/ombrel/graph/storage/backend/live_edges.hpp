#pragma once
#include <cstdint>
#include <functional>

#include "ombrel/graph/dir_graph/node_data.hpp"

namespace ombrel::graph::storage::backend {

class GraphBackend;

// Calls `visit` with every live edge's index and record, in ascending index order.
void for_each_live_edge(const GraphBackend& storage,
                        const std::function<void(std::uint32_t, const dir_graph::EdgeData&)>& visit);

}  // namespace ombrel::graph::storage::backend
