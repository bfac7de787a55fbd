/*
 * Builds a map from a bound node and the items of a projection, taken in the order they are
 * written. Named properties are resolved through one node view, aliased entries are evaluated
 * against the row, and the remaining item kind adds the node's own properties. The pairs are
 * collected with their duplicates and turned into a map at the end.
 */
#include <utility>
#include <vector>

#include "ombrel/datatypes/value_depth.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/forms.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::languages::cypher::executor::expression {
namespace {

using datatypes::PropPair;
using Item = ast::MapProjectionItem;

void add_all_properties(const CypherExecutor& executor, std::uint32_t node, std::vector<PropPair>& pairs) {
  auto value = materialize_node_value(node, executor.graph);
  // Adds no pairs when the node cannot be materialized, and the rest of the projection goes on.
  if (!value.has_value() || !value->has_value()) return;
  for (const PropPair& pair : (*value)->properties) pairs.push_back(pair);
}

}  // namespace

// Later pairs win when the map is built, so the written order decides between `.*` and an
// entry of the same name.
[[gnu::noinline]] ValueOutcome evaluate_map_projection(const CypherExecutor& executor,
                                                       const ast::Expression::MapProjection& form,
                                                       const ResultRow& row) {
  const std::uint32_t* node = row.nodes.get(form.variable);
  // An unbound variable gives null before any entry is evaluated, so errors in the entries do not
  // surface.
  if (node == nullptr) return Value::null();
  const auto view = executor.graph.backend.node_view(*node);
  if (!view.has_value()) return Value::null();
  std::vector<PropPair> pairs;
  for (const Item& item : form.items) {
    if (const auto* property = std::get_if<Item::Property>(&item.kind)) {
      pairs.emplace_back(property->name, resolve_node_property(*view, property->name, executor.graph));
    } else if (const auto* alias = std::get_if<Item::Alias>(&item.kind)) {
      auto value = executor.evaluate_expression(alias->expr, row);
      if (!value.has_value()) return value;
      pairs.emplace_back(alias->key, std::move(*value));
    } else {
      // With a stored age of 30, `.*` followed by an entry age: 1 gives 1, and the reverse order
      // gives 30.
      add_all_properties(executor, *node, pairs);
    }
  }
  return datatypes::within_depth(Value::map(datatypes::PropMap::from_pairs(std::move(pairs))));
}

}  // namespace ombrel::graph::languages::cypher::executor::expression
