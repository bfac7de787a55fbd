/*
 * Decides whether the ORDER BY that follows an aggregating RETURN still has something to sort on.
 * The first step reads the RETURN items and builds a scope of readable names, output names and
 * aggregate texts; it gives no scope when grouping does not apply. The second step takes that
 * scope and sends each sort key down one of two paths, one for aggregates and one for other
 * expressions, and stops at the first key that fails.
 */
#include "ombrel/graph/languages/cypher/planner/schema_check/detail/aggregate_order_scope.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/detail/schema_failure.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/detail/unbound_variable.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check::detail {

namespace {

using Check = std::expected<void, datatypes::OmError>;

Check undefined(std::string message) {
  return schema_failure(datatypes::SchemaErrorKind::UndefinedVariable, std::move(message));
}

std::string projected_suffix(const AggregateOrderScope& scope) {
  if (scope.projected.empty()) return "";
  return fmt::format(", or order by a projected column ({})", fmt::join(scope.projected, ", "));
}

// The lookup compares printed text, so a key matches when it prints the same as a RETURN item.
Check check_aggregate_key(const ast::Expression& expr, const AggregateOrderScope& scope) {
  const std::string text = executor::expression_to_string(expr);
  const auto found = scope.aggregates.find(text);
  if (found == scope.aggregates.end()) {
    return undefined(fmt::format(
        "ORDER BY cannot compute the aggregate '{0}' after an aggregating RETURN. Project it first (e.g. `RETURN ..., "
        "{0} AS sort_key ORDER BY sort_key`){1}.",
        text, projected_suffix(scope)));
  }
  // An empty alias means the aggregate was projected under its own text, so sorting by that text
  // works. For `count(n) AS c`, the key `count(n)` is refused in favour of `c`.
  if (!found->second) return {};
  return undefined(fmt::format(
      "ORDER BY '{0}' cannot be resolved after an aggregating RETURN because that aggregate is projected as '{1}'. "
      "Order by the alias instead (`ORDER BY {1}`).",
      text, *found->second));
}

// Aliases of aggregates are in `usable` too, so `ORDER BY c` passes here.
Check check_grouped_key(const ast::Expression& expr, const AggregateOrderScope& scope) {
  const std::optional<std::string> missing = first_unbound(expr, scope.usable);
  if (!missing) return {};
  return undefined(fmt::format(
      "ORDER BY cannot use '{0}' after an aggregating RETURN: '{0}' is not part of the grouping keys, so it has no "
      "single value per group. Add the sort key to the RETURN list (e.g. `RETURN ..., {0}.<property> AS sort_key "
      "ORDER BY sort_key`){1}.",
      *missing, projected_suffix(scope)));
}

}  // namespace

std::optional<AggregateOrderScope> aggregate_order_scope(const ast::ReturnClause& ret) {
  const auto aggregating = [](const ast::ReturnItem& item) { return ast::is_aggregate_expression(item.expression); };
  if (!std::ranges::any_of(ret.items, aggregating) || std::ranges::any_of(ret.items, is_star_item)) return std::nullopt;
  AggregateOrderScope scope;
  for (const ast::ReturnItem& item : ret.items) {
    const auto* variable = std::get_if<ast::Expression::Variable>(&item.expression.kind);
    if (item.alias || variable != nullptr) {
      // An item such as `n.city` without an alias gives no plain output name and stays out of
      // `projected`.
      const std::string& name = item.alias ? *item.alias : variable->name;
      scope.usable.insert(name);
      scope.projected.push_back(name);
    }
    if (aggregating(item)) {
      // When the same aggregate appears twice, the later item decides which alias is stored.
      scope.aggregates.insert_or_assign(executor::expression_to_string(item.expression), item.alias);
    } else {
      collect_expression_refs(item.expression, scope.usable);
    }
  }
  return scope;
}

Check check_order_after_aggregate(const ast::OrderByClause& order, const AggregateOrderScope& scope) {
  for (const ast::OrderItem& item : order.items) {
    auto checked = ast::is_aggregate_expression(item.expression) ? check_aggregate_key(item.expression, scope)
                                                                  : check_grouped_key(item.expression, scope);
    if (!checked) return checked;
  }
  return {};
}

}  // namespace ombrel::graph::languages::cypher::planner::schema_check::detail
