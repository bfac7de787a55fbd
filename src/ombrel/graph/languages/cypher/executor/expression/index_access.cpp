/*
 * Evaluates the index and slice forms of an expression against one row. evaluate_index first tries
 * the labels(n)[0] shortcut, then evaluates the index and lets its kind choose between a lookup by
 * position and one by key. Positional lookups try to read the element out of a parameter, a
 * projected value or a stored node property before falling back to evaluating the whole indexed
 * expression. Slices have no such shortcut: the list is built, both bounds are brought into its
 * range and the chosen elements are moved out.
 */
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/forms.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::Value;
using Expr = ast::Expression;

const Value* int64_literal(const Expr& expr) {
  const auto* literal = std::get_if<Expr::Literal>(&expr.kind);
  return literal != nullptr && literal->value.is(Kind::Int64) ? &literal->value : nullptr;
}

// Element `index` of the value `indexed` names, read where it is stored; nothing when the
// shape is not one read in place, or the read misses.
std::optional<Value> index_in_place(const CypherExecutor& executor, const Expr& indexed, std::int64_t index,
                                    const ResultRow& row) {
  if (const auto* parameter = std::get_if<Expr::Parameter>(&indexed.kind)) {
    const auto found = executor.params.find(parameter->name);
    if (found == executor.params.end()) return std::nullopt;
    return index_into_value(found->second, index);
  }
  if (const auto* variable = std::get_if<Expr::Variable>(&indexed.kind)) {
    // Only the projected bindings are looked at; a variable bound as a node, relationship or path
    // gives nothing here and goes through the general evaluation.
    const Value* projected = row.projected.get(variable->name);
    if (projected == nullptr) return std::nullopt;
    return index_into_value(*projected, index);
  }
  if (const auto* access = std::get_if<Expr::PropertyAccess>(&indexed.kind)) {
    const std::uint32_t* node = row.nodes.get(access->variable);
    if (node == nullptr) return std::nullopt;
    const auto stored = expression::stored_node_property(executor, *node, access->property);
    if (!stored.has_value()) return std::nullopt;
    return index_into_value(*stored, index);
  }
  return std::nullopt;
}

Outcome<Value> index_by_position(const CypherExecutor& executor, const Expr& indexed, std::int64_t index,
                                 const ResultRow& row) {
  // A miss in place is not yet a result: the expression is then evaluated in full, and that
  // evaluation decides between a value and an error.
  if (auto element = index_in_place(executor, indexed, index, row)) return std::move(*element);
  const auto value = executor.evaluate_expression(indexed, row);
  if (!value.has_value()) return value;
  return index_into_value(*value, index);
}

Outcome<Value> index_by_key(const CypherExecutor& executor, const Expr& indexed, std::string_view key,
                            const ResultRow& row) {
  const auto value = executor.evaluate_expression(indexed, row);
  if (!value.has_value()) return value;
  switch (value->kind()) {
    case Kind::Node:
    case Kind::Relationship:
    case Kind::Map: return map_subscript(*value, key);
    case Kind::Null: return Value::null();
    default:
      return std::unexpected(fmt::format("String index requires a map, node, or relationship; got {}",
                                         datatypes::debug_string(*value)));
  }
}

}  // namespace

// Answers labels(n)[0] from the node's type alone, without building the label list. An empty
// optional means the expression has another shape, or the variable is not a bound node, and the
// caller must evaluate it normally; a null Value is a final answer, given when the node has no
// type or the type's name cannot be resolved.
std::optional<Value> CypherExecutor::evaluate_labels_zero_fast_path(const ast::Expression& function,
                                                                    const ast::Expression& index,
                                                                    const ResultRow& row) const {
  const auto* call = std::get_if<Expr::FunctionCall>(&function.kind);
  if (call == nullptr || call->name != "labels" || call->args.empty()) return std::nullopt;
  const auto* variable = std::get_if<Expr::Variable>(&call->args.front().kind);
  const Value* position = int64_literal(index);
  if (variable == nullptr || position == nullptr || position->as_int64() != 0) return std::nullopt;
  const std::uint32_t* node = row.nodes.get(variable->name);
  if (node == nullptr) return std::nullopt;
  const auto type = graph.backend.node_type_of(*node);
  if (!type.has_value()) return Value::null();
  const auto type_name = graph.interner.try_resolve(*type);
  return type_name.has_value() ? Value::string(*type_name) : Value::null();
}

Outcome<std::size_t> CypherExecutor::evaluate_slice_bound(const ast::Expression* bound, const ResultRow& row,
                                                          std::size_t length, std::size_t fallback,
                                                          std::string_view bound_name) const {
  if (bound == nullptr) return fallback;
  const auto value = evaluate_expression(*bound, row);
  if (!value.has_value()) return std::unexpected(value.error());
  // A bound that evaluates to null ends here too, since only Int64 is accepted; the fallback is
  // for a bound that was left out.
  if (!value->is(Kind::Int64)) {
    return std::unexpected(
        fmt::format("Slice {} must be integer, got {}", bound_name, datatypes::debug_string(*value)));
  }
  const auto n = static_cast<std::int64_t>(length);
  std::int64_t position = value->as_int64();
  // Negative positions count from the end and both sides are clamped, so the result lies in
  // 0..length and can be used as an iterator offset. With length 5, -2 gives 3, -9 gives 0 and 8
  // gives 5.
  if (position < 0) position = position < -n ? 0 : position + n;
  return static_cast<std::size_t>(std::min(position, n));
}

namespace expression {

[[gnu::noinline]] ValueOutcome evaluate_index(const CypherExecutor& executor, const Expr::IndexAccess& form,
                                              const ResultRow& row) {
  if (auto label = executor.evaluate_labels_zero_fast_path(*form.expr, *form.index, row)) return std::move(*label);
  // The index is evaluated before the indexed expression, so its error is the one reported, and a
  // null index returns null without evaluating the indexed expression at all.
  const auto index = executor.evaluate_expression(*form.index, row);
  if (!index.has_value()) return index;
  switch (index->kind()) {
    case Kind::Int64: return index_by_position(executor, *form.expr, index->as_int64(), row);
    case Kind::String: return index_by_key(executor, *form.expr, index->as_string(), row);
    case Kind::Null: return Value::null();
    default:
      return std::unexpected(
          fmt::format("List index must be an integer, got {}", datatypes::debug_string(*index)));
  }
}

[[gnu::noinline]] ValueOutcome evaluate_slice(const CypherExecutor& executor, const Expr::ListSlice& form,
                                              const ResultRow& row) {
  const auto value = executor.evaluate_expression(*form.expr, row);
  if (!value.has_value()) return value;
  std::vector<Value> items = parse_list_value(*value);
  const std::size_t n = items.size();
  const auto start = executor.evaluate_slice_bound(form.start ? &**form.start : nullptr, row, n, 0, "start");
  if (!start.has_value()) return std::unexpected(start.error());
  const auto end = executor.evaluate_slice_bound(form.end ? &**form.end : nullptr, row, n, n, "end");
  if (!end.has_value()) return std::unexpected(end.error());
  // Bounds that meet or cross give an empty list; without this test the iterator range below could
  // run backwards. For five items, a start of -2 with no end gives 3 and 5, so the last two items
  // are moved out.
  if (*start >= *end) return Value::list({});
  return Value::list(std::vector<Value>(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(*start)),
                                        std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(*end))));
}

}  // namespace expression
}  // namespace ombrel::graph::languages::cypher::executor
