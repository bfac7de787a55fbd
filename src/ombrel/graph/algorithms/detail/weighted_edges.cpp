#include "ombrel/graph/algorithms/detail/weighted_edges.hpp"

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/backend/live_edges.hpp"

namespace ombrel::graph::algorithms::detail {

std::optional<storage::InternedKey> weight_key_of(const std::optional<std::string>& weight_property) {
  if (!weight_property) return std::nullopt;
  return storage::InternedKey::from_name(*weight_property);
}

double record_weight(const dir_graph::EdgeData& record, std::optional<storage::InternedKey> weight_key) {
  if (!weight_key) return 1.0;
  for (const auto& [key, value] : record.properties.pairs()) {
    if (key != *weight_key) continue;
    switch (value.kind()) {
      case datatypes::Kind::UniqueId: return static_cast<double>(value.as_unique_id());
      case datatypes::Kind::Int64: return static_cast<double>(value.as_int64());
      case datatypes::Kind::Float64: return value.as_float64();
      default: return 1.0;
    }
  }
  return 1.0;
}

void walk_weighted_edges(const dir_graph::DirGraph& graph, std::optional<storage::InternedKey> weight_key,
                         const ConnectionKeys& connection_types,
                         const std::function<void(std::uint32_t, std::uint32_t, double)>& visit) {
  storage::backend::walk_live_edge_ends(graph.backend, [&](const storage::backend::LiveEdgeEnds& edge) {
    if (!connection_allowed(connection_types, edge.conn_type)) return true;
    double weight = 1.0;
    if (weight_key) {
      const dir_graph::EdgeData* record = graph.backend.edge_weight(edge.edge);
      if (record != nullptr) weight = record_weight(*record, weight_key);
    }
    visit(edge.source, edge.target, weight);
    return true;
  });
}

}  // namespace ombrel::graph::algorithms::detail
