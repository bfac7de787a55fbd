/*
 * Decides at construction whether an expression can be read by route, then answers row by row. A
 * routed read binds the row's node to the runtime and reads its single slot; otherwise the
 * executor evaluates the whole expression. The runtime is changed by reads and carried from row to
 * row.
 */
#include "ombrel/graph/languages/cypher/executor/values/row_property_reader.hpp"

#include <variant>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor {

namespace {

const ast::Expression::PropertyAccess* routed_access(const CypherExecutor& executor, const ast::Expression& expr) {
  if (!scan_compilation_enabled(executor.graph)) return nullptr;
  return std::get_if<ast::Expression::PropertyAccess>(&expr.kind);
}

// An empty list goes with a null variable_, so read() returns before it asks for slot 0.
std::vector<std::string> slot_names(const ast::Expression::PropertyAccess* access) {
  if (access == nullptr) return {};
  return {access->property};
}

}  // namespace

RowPropertyReader::RowPropertyReader(const CypherExecutor& executor, const ast::Expression& expr)
    : executor_(executor), expr_(expr), runtime_(slot_names(routed_access(executor, expr))) {
  // Points into the expression's own text, without a copy.
  if (const auto* access = routed_access(executor, expr)) variable_ = &access->variable;
}

std::expected<datatypes::Value, std::string> RowPropertyReader::read(const ResultRow& row) {
  const std::uint32_t* node = variable_ != nullptr ? row.nodes.get(*variable_) : nullptr;
  if (node == nullptr) return executor_.evaluate_expression(expr_, row);
  const auto view = runtime_.bind(executor_.graph, *node);
  // A node index without a view reads as Null here; the evaluator is not asked.
  if (!view) return datatypes::Value::null();
  // The routes read a type the interner cannot name as an empty name, the evaluator as Null.
  if (runtime_.type_name().empty()) return executor_.evaluate_expression(expr_, row);
  return read_route(runtime_.route(0), *view, runtime_.type_name());
}

}  // namespace ombrel::graph::languages::cypher::executor
