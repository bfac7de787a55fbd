#include "ombrel/graph/languages/cypher/executor/procedures/structural_procedures.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "common/text/utf8.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/call_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using Rows = std::expected<std::vector<ResultRow>, std::string>;

constexpr std::uint64_t kComponentRowsPerStopTest = 1'048'576;
constexpr std::uint64_t kDoneNodesPerStopTest = 65'536;

// One output column's value.
struct ColumnValue {
  std::string_view column;
  Value value;
};

// The row of one result entry: for each YIELD item in order, under its alias else its column
// name, the node column binds `node` and a value column stores its value; an item naming the
// same key again replaces the earlier entry.
ResultRow yielded_row(std::span<const ast::YieldItem> items, std::optional<std::uint32_t> node,
                      std::initializer_list<ColumnValue> values) {
  ResultRow row;
  for (const ast::YieldItem& item : items) {
    const std::string_view key = item.alias ? std::string_view(*item.alias) : std::string_view(item.name);
    if (node && item.name == "node") row.nodes.insert(key, *node);
    for (const ColumnValue& value : values) {
      if (item.name == value.column) row.projected.insert(key, value.value);
    }
  }
  return row;
}

algorithms::StopConditions stop_of(const CypherExecutor& executor) { return {executor.deadline, executor.cancel}; }

Value count_cell(std::uint64_t count) { return Value::int64(static_cast<std::int64_t>(count)); }

// One row per (node, count) entry, the count under `column`.
Rows count_rows(const std::expected<std::vector<algorithms::NodeCount>, std::string>& result,
                std::span<const ast::YieldItem> items, std::string_view column) {
  if (!result) return std::unexpected(result.error());
  std::vector<ResultRow> rows;
  rows.reserve(result->size());
  for (const auto& entry : *result) rows.push_back(yielded_row(items, entry.node, {{column, count_cell(entry.count)}}));
  return rows;
}

Rows component_rows(const CypherExecutor& executor, const std::vector<algorithms::NodeList>& components,
                    std::span<const ast::YieldItem> items) {
  std::vector<ResultRow> rows;
  std::uint64_t number = 0;
  for (std::size_t c = 0; c < components.size(); ++c) {
    const Value component = Value::int64(static_cast<std::int64_t>(c));
    for (const std::uint32_t node : components[c]) {
      if (++number % kComponentRowsPerStopTest == 0) {
        if (auto passed = check_interrupt(executor.interrupt_context()); !passed) {
          return std::unexpected(std::move(passed.error()));
        }
      }
      rows.push_back(yielded_row(items, node, {{"component", component}}));
    }
  }
  return rows;
}

Rows connected_components_rows(const CypherExecutor& executor, const StructuralCall& call) {
  const auto components = algorithms::weakly_connected_components_scoped(executor.graph, call.node_types,
                                                                         call.relationship_keys, stop_of(executor));
  if (!components) return std::unexpected(components.error());
  return component_rows(executor, *components, call.yield_items);
}

Rows coefficient_rows(const CypherExecutor& executor, const StructuralCall& call) {
  const auto coefficients = algorithms::clustering_coefficient_scoped(executor.graph, call.node_types,
                                                                      call.relationship_keys, stop_of(executor));
  if (!coefficients) return std::unexpected(coefficients.error());
  std::vector<ResultRow> rows;
  rows.reserve(coefficients->size());
  for (const auto& entry : *coefficients) {
    rows.push_back(yielded_row(call.yield_items, entry.node, {{"coefficient", Value::float64(entry.value)}}));
  }
  return rows;
}

Rows triangle_rows(const CypherExecutor& executor, const StructuralCall& call) {
  const auto counted =
      algorithms::triangle_count_scoped(executor.graph, call.node_types, call.relationship_keys, stop_of(executor));
  if (!counted) return std::unexpected(counted.error());
  ResultRow row = yielded_row(call.yield_items, std::nullopt,
                              {{"triangles", count_cell(counted->first)},
                               {"transitivity", Value::float64(counted->second)}});
  return std::vector<ResultRow>{std::move(row)};
}

Rows diameter_rows(const CypherExecutor& executor, const StructuralCall& call) {
  const auto diameter =
      algorithms::diameter_scoped(executor.graph, call.node_types, call.relationship_keys, stop_of(executor));
  if (!diameter) return std::unexpected(diameter.error());
  return std::vector<ResultRow>{yielded_row(call.yield_items, std::nullopt, {{"diameter", count_cell(*diameter)}})};
}

bool takes_done_set(std::string_view name) { return name == "ready_set" || name == "dependency_frontier"; }

std::expected<algorithms::NodeSet, std::string> done_set_of(const ProcedureCall& call) {
  const auto text = call_param_string(call.params, "done");
  if (!text || common::text::trim_unicode(*text).empty()) return std::unexpected(missing_done_predicate_err());
  const auto done = parse_scope_predicate(*text);
  if (!done) return std::unexpected(done.error());
  return evaluate_done_set(call.executor, *done);
}

}  // namespace

Rows execute_call_structural(const ProcedureCall& call) {
  const StructuralScope scope = scoped_node_and_rel(call.params);
  std::optional<algorithms::NodeSet> done;
  if (takes_done_set(call.name)) {
    auto built = done_set_of(call);
    if (!built) return std::unexpected(std::move(built.error()));
    done = std::move(*built);
  }
  return run_structural_procedure(
      call.executor, StructuralCall{call.name, scope.node_types, scope.relationship_keys, done ? &*done : nullptr,
                                    call.yield_items});
}

Rows run_structural_procedure(const CypherExecutor& executor, const StructuralCall& call) {
  const std::string_view name = call.name;
  const auto stop = stop_of(executor);
  const auto& graph = executor.graph;
  if (name == "connected_components" || name == "weakly_connected_components") {
    return connected_components_rows(executor, call);
  }
  if (name == "k_core" || name == "coreness") {
    return count_rows(algorithms::coreness_scoped(graph, call.node_types, call.relationship_keys, stop),
                      call.yield_items, "coreness");
  }
  if (takes_done_set(name)) {
    return count_rows(algorithms::ready_set_scoped(graph, call.node_types, call.relationship_keys, *call.done, stop),
                      call.yield_items, "dependency_count");
  }
  if (name == "clustering_coefficient" || name == "local_clustering_coefficient") return coefficient_rows(executor, call);
  if (name == "triangle_count" || name == "transitivity") return triangle_rows(executor, call);
  if (name == "eccentricity") {
    return count_rows(algorithms::eccentricity_scoped(graph, call.node_types, call.relationship_keys, stop),
                      call.yield_items, "eccentricity");
  }
  return diameter_rows(executor, call);
}

std::expected<algorithms::NodeSet, std::string> evaluate_done_set(const CypherExecutor& executor,
                                                                  const ast::Predicate& done) {
  const auto& backend = executor.graph.backend;
  algorithms::NodeSet set(backend.node_slot_bound());
  std::uint64_t walked = 0;
  for (const std::uint32_t node : backend.node_indices()) {
    if (walked++ % kDoneNodesPerStopTest == 0) {
      if (auto passed = check_interrupt(executor.interrupt_context()); !passed) {
        return std::unexpected(std::move(passed.error()));
      }
    }
    ResultRow row;
    row.nodes.insert("n", node);
    const auto truth = executor.evaluate_predicate_tristate(done, row);
    if (!truth) return std::unexpected(truth.error());
    if (*truth == datatypes::Truth::True) set.insert(node);
  }
  return set;
}

std::string missing_done_predicate_err() {
  return "CALL ready_set(): requires a `done` predicate over `n`, e.g. done: 'n.status = \"done\"'";
}

}  // namespace ombrel::graph::languages::cypher::executor
