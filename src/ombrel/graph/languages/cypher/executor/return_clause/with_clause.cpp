/*
 * Runs WITH as a RETURN-shaped projection, then ends the scope of variables not passed on, then
 * applies WHERE. Two look-ahead tests over the clause list tell whether passed-on nodes and
 * relationships may stay bindings instead of also becoming projected values. execute_with takes
 * that choice as a flag and does not check it again.
 */
#include "ombrel/graph/languages/cypher/executor/return_clause/with_clause.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/variable_scope.hpp"

namespace ombrel::graph::languages::cypher::executor::return_clause {
namespace {

using Expr = ast::Expression;

// The RETURN of a clause, as written or fused with the ORDER BY and LIMIT after it; null for
// any other clause.
const ast::ReturnClause* returned(const ast::Clause& clause) {
  if (const auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) return ret;
  if (const auto* fused = std::get_if<ast::FusedOrderByTopK>(&clause.form)) return &fused->return_clause;
  return nullptr;
}

// The items of a RETURN or WITH clause; empty for any other clause.
std::span<const ast::ReturnItem> projection_items(const ast::Clause& clause) {
  if (const auto* ret = returned(clause)) return ret->items;
  if (const auto* with = std::get_if<ast::WithClause>(&clause.form)) return with->items;
  return {};
}

bool projects_plainly(std::span<const ast::ReturnItem> items) {
  return std::ranges::none_of(items, [](const ast::ReturnItem& item) {
    return std::holds_alternative<Expr::WindowFunction>(item.expression.kind) ||
           ast::is_aggregate_expression(item.expression);
  });
}

}  // namespace

// Stricter than the keys test: project_leaving_bindings evaluates items row by row and forms no
// groups or windows, so WITH a, count(b) AS n fails here even where its key a may stay a binding.
// `position` must be a valid index.
bool may_leave_to_bindings(std::span<const ast::Clause> clauses, std::size_t position) {
  const auto* with = std::get_if<ast::WithClause>(&clauses[position].form);
  return with != nullptr && projects_plainly(with->items) && may_leave_keys_to_bindings(clauses, position);
}

bool may_leave_keys_to_bindings(std::span<const ast::Clause> clauses, std::size_t position) {
  const auto* with = std::get_if<ast::WithClause>(&clauses[position].form);
  // DISTINCT compares projected values alone: a node left to its binding would count as Null, and
  // rows with different nodes would merge.
  if (with == nullptr || with->distinct || holds_star(with->items)) return false;
  const auto later = clauses.subspan(position + 1);
  const bool returns = std::ranges::any_of(later, [](const ast::Clause& clause) { return returned(clause) != nullptr; });
  // A later * lists projected values before bindings, so leaving one out would reorder columns:
  // after WITH n, 1 AS x it gives n, x when n is projected, but x, n when n is only bound.
  return returns &&
         std::ranges::none_of(later, [](const ast::Clause& clause) { return holds_star(projection_items(clause)); });
}

ast::ReturnClause with_projection(const ast::WithClause& with) {
  // Lazy projection stays off because finish_with drops bindings that unevaluated items would
  // still need.
  return ast::ReturnClause{.items = with.items,
                           .distinct = with.distinct,
                           .having = std::nullopt,
                           .lazy_eligible = false,
                           .group_limit_hint = with.group_limit_hint};
}

std::expected<ResultSet, std::string> finish_with(const CypherExecutor& executor, const ast::WithClause& with,
                                                  ResultSet projected) {
  // Scope ends before the predicate runs, so after WITH a.x AS y the WHERE can read y but no
  // longer the binding a.
  end_unprojected_scope(with.items, projected.rows);
  if (!with.where_clause) return projected;
  return executor.execute_where(with.where_clause->predicate, std::move(projected));
}

std::expected<ResultSet, std::string> execute_with(const CypherExecutor& executor, const ast::WithClause& with,
                                                   ResultSet input, bool leave_to_bindings) {
  const ast::ReturnClause projection = with_projection(with);
  auto projected = leave_to_bindings ? project_leaving_bindings(executor, projection, std::move(input))
                                     : executor.execute_return_retaining(projection, std::move(input), {});
  if (!projected) return projected;
  return finish_with(executor, with, std::move(*projected));
}

}  // namespace ombrel::graph::languages::cypher::executor::return_clause
