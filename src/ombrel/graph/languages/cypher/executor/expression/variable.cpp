/*
 * Gives the value of a variable name in one result row. evaluate_variable picks the first kind of
 * binding that knows the name, and a helper then reads the bound node, relationship or path from
 * the graph. Rows hold indexes rather than records, so an element may have vanished since it was
 * bound: the materialize calls separate a failure, passed on as its message, from an empty result,
 * which each helper handles in its own way.
 */
#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/expression/forms.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"

namespace ombrel::graph::languages::cypher::executor::expression {
namespace {

using datatypes::NodeValue;
using datatypes::RelValue;

// Vanished elements are left out, so the lists can be shorter than the walk: if the middle node of
// A, B, C is gone, nodes holds A and C. A path with no steps gives its start node alone.
ValueOutcome path_binding_value(const CypherExecutor& executor, const PathBinding& path) {
  datatypes::PathValue value;
  auto node = materialize_node_value(path.start, executor.graph);
  if (!node.has_value()) return std::unexpected(node.error().message());
  if (node->has_value()) value.nodes.push_back(std::move(**node));
  for (const auto& step : path.steps) {
    auto rel = materialize_rel_value(step.edge, executor.graph);
    if (!rel.has_value()) return std::unexpected(rel.error().message());
    if (rel->has_value()) value.rels.push_back(std::move(**rel));
    // Steps do not include the start node, which was added above; each step adds its relationship
    // and then the node it reached.
    node = materialize_node_value(step.node, executor.graph);
    if (!node.has_value()) return std::unexpected(node.error().message());
    if (node->has_value()) value.nodes.push_back(std::move(**node));
  }
  return Value::path(std::move(value));
}

// The relationships a named variable-length relationship walked, in order; one that vanished
// is its edge index and the ends it was walked between.
ValueOutcome relationship_list_value(const CypherExecutor& executor, const PathBinding& path) {
  std::vector<Value> rels;
  rels.reserve(path.steps.size());
  // Trails one node behind the walk. With start 1 and steps to nodes 2 and 5, a vanished second
  // relationship gets the ends 2 and 5.
  std::uint32_t from = path.start;
  for (const auto& step : path.steps) {
    auto rel = materialize_rel_value(step.edge, executor.graph);
    if (!rel.has_value()) return std::unexpected(rel.error().message());
    rels.push_back(rel->has_value() ? Value::relationship(std::move(**rel))
                                    : Value::relationship(RelValue{step.edge, from, step.node, {}, {}}));
    // Must come after the value is built, which still needs the previous node.
    from = step.node;
  }
  return Value::list(std::move(rels));
}

// The stored node, or an id-only value when it vanished.
ValueOutcome node_binding_value(const CypherExecutor& executor, std::uint32_t node) {
  auto value = materialize_node_value(node, executor.graph);
  if (!value.has_value()) return std::unexpected(value.error().message());
  if (!value->has_value()) return Value::node(NodeValue{node, {}, {}});
  return Value::node(std::move(**value));
}

// The stored relationship, or its bound ends alone when it vanished.
ValueOutcome relationship_binding_value(const CypherExecutor& executor, const EdgeBinding& binding) {
  auto value = materialize_rel_value(binding.edge, executor.graph);
  if (!value.has_value()) return std::unexpected(value.error().message());
  if (!value->has_value()) {
    return Value::relationship(RelValue{binding.identity(), binding.source, binding.target, {}, {}});
  }
  return Value::relationship(std::move(**value));
}

}  // namespace

ValueOutcome evaluate_variable(const CypherExecutor& executor, std::string_view name, const ResultRow& row) {
  // A projected value hides a node, relationship or path of the same name and is returned as it
  // stands, without reading the graph.
  if (const Value* projected = row.projected.get(name)) return *projected;
  if (const std::uint32_t* node = row.nodes.get(name)) return node_binding_value(executor, *node);
  if (const EdgeBinding* rel = row.relationships.get(name)) return relationship_binding_value(executor, *rel);
  if (const PathBinding* path = row.paths.get(name)) {
    // Both forms share one binding type; the flag decides whether the name gives a list of
    // relationships or a path.
    return path->relationship_list ? relationship_list_value(executor, *path) : path_binding_value(executor, *path);
  }
  // An unbound name is null, not an error.
  return Value::null();
}

}  // namespace ombrel::graph::languages::cypher::executor::expression
