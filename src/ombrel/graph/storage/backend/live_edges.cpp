#include "ombrel/graph/storage/backend/live_edges.hpp"

#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::storage::backend {

void for_each_live_edge(const GraphBackend& storage,
                        const std::function<void(std::uint32_t, const dir_graph::EdgeData&)>& visit) {
  const std::uint32_t live = storage.edge_count();
  std::uint32_t seen = 0;
  for (std::uint32_t edge = 0; seen < live && edge != UINT32_MAX; ++edge) {
    const auto* record = storage.edge_weight(edge);
    if (record == nullptr) continue;
    ++seen;
    visit(edge, *record);
  }
}

}  // namespace ombrel::graph::storage::backend
