/*
 * Tells whether writing a property of an edge needs a constraint check, by resolving the edge's
 * type name and looking it up in the graph's two relationship constraint collections.
 */
#include "ombrel/graph/languages/cypher/executor/write/edge_property_write.hpp"

#include <string_view>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

bool carries_constraint(const dir_graph::DirGraph& graph, const std::string& type) {
  // The entries are ordered by type first, so one search finds whether the type has an entry for
  // any property; the result may belong to a later type, hence the comparison.
  const auto not_null = graph.rel_ddl_not_null_constraints.lower_bound(dir_graph::TypeProperty{type, ""});
  if (not_null != graph.rel_ddl_not_null_constraints.end() && not_null->first == type) return true;
  return graph.rel_ddl_property_type_constraints.contains(type);
}

}  // namespace

std::optional<std::string> constrained_edge_type(const dir_graph::DirGraph& graph, std::uint32_t edge) {
  if (graph.rel_ddl_not_null_constraints.empty() && graph.rel_ddl_property_type_constraints.empty()) {
    return std::nullopt;
  }
  // A disk record read here lives only as long as the query scope.
  const auto scope = graph.backend.begin_query();
  const dir_graph::EdgeData* data = graph.backend.edge_weight(edge);
  if (data == nullptr) return std::nullopt;
  const auto name = graph.interner.try_resolve(data->conn_type);
  if (!name.has_value()) return std::nullopt;
  // An owned copy, because the answer outlives the query scope.
  std::string type(*name);
  if (!carries_constraint(graph, type)) return std::nullopt;
  return type;
}

}  // namespace ombrel::graph::languages::cypher::executor
