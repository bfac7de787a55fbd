// The aggregates after an UNWIND folded from its values: each aggregate call over the alias
// takes the group's unwound values as one span, and the forms around the calls are evaluated
// as evaluate_aggregate_with_rows evaluates them, so that no unwound row is made.
#include "ombrel/graph/languages/cypher/executor/aggregation/unwound_fold.hpp"

#include <algorithm>
#include <compare>
#include <variant>

#include "ombrel/datatypes/value_arithmetic.hpp"
#include "ombrel/datatypes/value_order.hpp"
#include "ombrel/graph/languages/cypher/executor/aggregation/aggregate_values.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/where_clause.hpp"

namespace ombrel::graph::languages::cypher::executor::aggregation {
namespace {

using datatypes::Value;
using Expr = ast::Expression;

bool is_alias(const Expr& expr, const std::string& alias) {
  const auto* variable = std::get_if<Expr::Variable>(&expr.kind);
  return variable != nullptr && variable->name == alias;
}

// A part that aggregates nothing and that the group's first input row reads as its first
// unwound row would: one reading no row, or a name (or its property) other than the alias.
bool reads_first_row_alone(const Expr& expr, const std::string& alias) {
  if (ast::is_aggregate_expression(expr)) return false;
  if (is_row_independent(expr)) return true;
  if (const auto* variable = std::get_if<Expr::Variable>(&expr.kind)) return variable->name != alias;
  const auto* access = std::get_if<Expr::PropertyAccess>(&expr.kind);
  return access != nullptr && access->variable != alias;
}

bool is_percentile(const Expr::FunctionCall& call) {
  return call.name == "percentile_cont" || call.name == "percentile_disc";
}

// An aggregate call over the alias alone, or count(*).
bool folds_alias(const Expr::FunctionCall& call, const std::string& alias) {
  if (call.args.empty()) return false;
  if (call.name == "count" && std::holds_alternative<Expr::Star>(call.args.front().kind)) {
    return call.args.size() == 1 && !call.distinct;
  }
  if (!is_alias(call.args.front(), alias)) return false;
  if (is_percentile(call)) return call.args.size() == 2 && is_row_independent(call.args[1]);
  return call.args.size() == 1;
}

// An arithmetic form's operands and operation; no operands for any other form.
struct Arithmetic {
  const Expr::Operands* operands = nullptr;
  Outcome<Value> (*operation)(const Value&, const Value&) = nullptr;
};

Arithmetic arithmetic_of(const Expr& expr) {
  const auto* kind = &expr.kind;
  if (const auto* e = std::get_if<Expr::Add>(kind)) return {e, datatypes::arithmetic_add_checked};
  if (const auto* e = std::get_if<Expr::Subtract>(kind)) return {e, datatypes::arithmetic_sub_checked};
  if (const auto* e = std::get_if<Expr::Multiply>(kind)) return {e, datatypes::arithmetic_mul_checked};
  if (const auto* e = std::get_if<Expr::Divide>(kind)) return {e, datatypes::arithmetic_div_checked};
  if (const auto* e = std::get_if<Expr::Modulo>(kind)) return {e, datatypes::arithmetic_mod_checked};
  return {};
}

// min or max of `values` as fold_extremum folds them one after another (Nulls skipped, ties
// keep the earlier value), with the periodic interrupt check of each position, comparing the
// values in place and copying only the one found.
Outcome<Value> extremum_of(const CypherExecutor& executor, std::span<const Value> values, std::weak_ordering wanted) {
  const Value* running = nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto passed = executor.check_interrupt_periodic(i); !passed) return std::unexpected(std::move(passed.error()));
    const Value& candidate = values[i];
    if (candidate.is_null()) continue;
    if (running == nullptr || datatypes::total_order(candidate, *running) == wanted) running = &candidate;
  }
  return running != nullptr ? *running : Value::null();
}

bool is_foldable(const Expr& expr, const std::string& alias);

bool is_foldable_part(const Expr& expr, const std::string& alias) {
  return ast::is_aggregate_expression(expr) ? is_foldable(expr, alias) : reads_first_row_alone(expr, alias);
}

// Whether the aggregating expression `expr` has a form the fold computes.
bool is_foldable(const Expr& expr, const std::string& alias) {
  if (const auto* call = std::get_if<Expr::FunctionCall>(&expr.kind)) {
    if (ast::is_aggregate_function_name(call->name)) return folds_alias(*call, alias);
    return std::ranges::all_of(call->args, [&](const Expr& arg) { return is_foldable_part(arg, alias); });
  }
  const Arithmetic arithmetic = arithmetic_of(expr);
  return arithmetic.operands != nullptr && is_foldable_part(*arithmetic.operands->left, alias) &&
         is_foldable_part(*arithmetic.operands->right, alias);
}

// The value of a foldable expression (or of a part of one) for the group whose first input
// row is `first` and whose unwound values are `values`, in the order the rows road evaluates
// its parts.
Outcome<Value> fold(const CypherExecutor& executor, const Expr& expr, const ResultRow& first,
                    std::span<const Value> values) {
  if (!ast::is_aggregate_expression(expr)) return executor.evaluate_expression(expr, first);
  if (const auto* call = std::get_if<Expr::FunctionCall>(&expr.kind)) {
    if (ast::is_aggregate_function_name(call->name)) {
      if (std::holds_alternative<Expr::Star>(call->args.front().kind)) {
        return Value::int64(static_cast<std::int64_t>(values.size()));
      }
      if (call->name == "min") return extremum_of(executor, values, std::weak_ordering::less);
      if (call->name == "max") return extremum_of(executor, values, std::weak_ordering::greater);
      return aggregate_over_values(executor, *call, values);
    }
    return call_over_computed_arguments(executor, *call,
                                        [&](const Expr& arg) { return fold(executor, arg, first, values); });
  }
  const Arithmetic arithmetic = arithmetic_of(expr);
  auto left = fold(executor, *arithmetic.operands->left, first, values);
  if (!left) return left;
  auto right = fold(executor, *arithmetic.operands->right, first, values);
  if (!right) return right;
  return arithmetic.operation(*left, *right);
}

}  // namespace

std::optional<UnwoundFold> UnwoundFold::plan(std::span<const ast::ReturnItem> items,
                                             std::span<const std::size_t> key_positions, const std::string& alias) {
  std::vector<std::size_t> aggregates;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Expr& expr = items[i].expression;
    if (std::ranges::find(key_positions, i) != key_positions.end()) {
      planner::NameSet read;
      planner::collect_expression_refs(expr, read);
      if (read.contains(alias)) return std::nullopt;
      continue;
    }
    if (!is_foldable(expr, alias)) return std::nullopt;
    aggregates.push_back(i);
  }
  return UnwoundFold(items, key_positions, std::move(aggregates));
}

Outcome<ResultRow> UnwoundFold::group_row(const CypherExecutor& executor, const ResultRow& first,
                                          std::span<const Value> values, std::span<const Value> keys,
                                          const planner::NameSet& carried) const {
  ResultRow out;
  for (std::size_t k = 0; k < key_positions_.size(); ++k) {
    out.projected.insert(return_item_column_name(items_[key_positions_[k]]), keys[k]);
  }
  for (const std::size_t position : aggregates_) {
    auto value = fold(executor, items_[position].expression, first, values);
    if (!value) return std::unexpected(std::move(value.error()));
    out.projected.insert(return_item_column_name(items_[position]), std::move(*value));
  }
  carry_group_bindings(carried, first, out);
  return out;
}

}  // namespace ombrel::graph::languages::cypher::executor::aggregation
