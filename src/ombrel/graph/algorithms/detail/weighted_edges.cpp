/*
 * Resolves an edge's weight from its properties, falling back to 1.0 whenever no number can be
 * read, so unweighted and partly weighted graphs go through the same sums.
 */
#include "ombrel/graph/algorithms/detail/weighted_edges.hpp"

namespace ombrel::graph::algorithms::detail {

std::optional<storage::InternedKey> weight_key_of(const std::optional<std::string>& weight_property) {
  if (!weight_property) return std::nullopt;
  return storage::InternedKey::from_name(*weight_property);
}

double record_weight(const dir_graph::EdgeData& record, std::optional<storage::InternedKey> weight_key) {
  if (!weight_key) return 1.0;
  for (const auto& [key, value] : record.properties.pairs()) {
    // The first pair with the key settles the result: a non-numeric value there gives 1.0 without
    // looking further.
    if (key != *weight_key) continue;
    switch (value.kind()) {
      case datatypes::Kind::UniqueId: return static_cast<double>(value.as_unique_id());
      // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.0.
      case datatypes::Kind::Int64: return static_cast<double>(value.as_int64());
      case datatypes::Kind::Float64: return value.as_float64();
      default: return 1.0;
    }
  }
  return 1.0;
}

double live_edge_weight(const dir_graph::DirGraph& graph, std::uint32_t edge, storage::InternedKey weight_key) {
  const dir_graph::EdgeData* record = graph.backend.edge_weight(edge);
  return record == nullptr ? 1.0 : record_weight(*record, weight_key);
}

}  // namespace ombrel::graph::algorithms::detail
