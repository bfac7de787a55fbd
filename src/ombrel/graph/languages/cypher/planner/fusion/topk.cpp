/*
 * Rewrites RETURN, ORDER BY, LIMIT runs in a query's clause list into single fused clauses, or
 * puts a bound on an aggregate clause that is already fused. The rewriting passes share one path:
 * a matcher checks the shape at an index without changing it, take_fused_shape cuts the three
 * clauses out, and the pass inserts its fused clause into the gap. What is needed from ORDER BY
 * and LIMIT must be read before the cut, which destroys both. Some passes accept the same shapes,
 * so their running order decides which fused clause a query gets.
 */
#include "ombrel/graph/languages/cypher/planner/fusion/topk.hpp"

#include <algorithm>
#include <string>

#include "ombrel/graph/languages/cypher/planner/fusion/aggregate.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/fusion_guards.hpp"
#include "ombrel/graph/languages/cypher/planner/index_selection.hpp"

namespace ombrel::graph::languages::cypher::planner::fusion::topk {

namespace {

using E = ast::Expression;

// Gives the name under which a sort expression is looked up among the RETURN columns. ORDER BY s
// gives s; a larger expression gives its column name, so it can find an unaliased item written the
// same way.
std::string sort_key_name(const E& expr) {
  const std::string* bare = bare_variable(expr);
  return bare != nullptr ? *bare : expression_to_column_name(expr);
}

// Without an explicit choice, nulls rank as the largest value: last when ascending, first when
// descending.
ast::NullsPlacement nulls_of(const ast::OrderItem& item) {
  if (item.nulls) return *item.nulls;
  return item.ascending ? ast::NullsPlacement::Last : ast::NullsPlacement::First;
}

}  // namespace

// For RETURN p.age AS a ORDER BY a DESC, the key a finds item 0 and becomes p.age with return_item
// 0, descending, nulls First. ORDER BY a + 1 finds no item of that name and still mentions a, so
// the result is none.
std::optional<std::vector<ast::FusedSortKey>> resolve_fused_sort_keys(std::span<const ast::OrderItem> order,
                                                                      std::span<const ast::ReturnItem> items) {
  aggregate::NameSet aliases;
  for (const ast::ReturnItem& item : items) {
    if (item.alias) aliases.insert(*item.alias);
  }
  std::vector<ast::FusedSortKey> keys;
  for (const ast::OrderItem& sort : order) {
    const std::string name = sort_key_name(sort.expression);
    const auto named = std::ranges::find_if(items, [&](const ast::ReturnItem& item) { return return_item_column_name(item) == name; });
    ast::FusedSortKey key{sort.expression, sort.ascending, nulls_of(sort), std::nullopt};
    if (named != items.end()) {
      key.expression = named->expression;
      key.return_item = static_cast<std::uint64_t>(named - items.begin());
    }
    // Tested after the substitution, so a key naming an item is judged by that item's expression.
    // One failing key rejects the whole list, because a partial sort order could select other
    // rows.
    if (aggregate::expression_touches_vars(key.expression, aliases)) return std::nullopt;
    keys.push_back(std::move(key));
  }
  return keys;
}

std::optional<ScoredOrder> match_scored_order_limit(std::span<ast::Clause> clauses, std::size_t i,
                                                    std::string_view function) {
  const auto* ret = clause_as<ast::ReturnClause>(clauses, i);
  const auto* order = clause_as<ast::OrderByClause>(clauses, i + 1);
  // The size test has to come before clauses[i + 2] is read below.
  if (ret == nullptr || order == nullptr || i + 2 >= clauses.size()) return std::nullopt;
  if (ret->distinct || std::ranges::any_of(ret->items, is_aggregate_item)) return std::nullopt;
  const auto score = std::ranges::find_if(
      ret->items, [&](const ast::ReturnItem& item) { return call_named(item.expression, function) != nullptr; });
  if (score == ret->items.end() || order->items.size() != 1) return std::nullopt;
  const ast::OrderItem& sort = order->items[0];
  const auto limit = valid_limit(clauses[i + 2]);
  // The score is the first item calling the function, so a sort by a second such call has another
  // name and does not match.
  if (sort_key_name(sort.expression) != return_item_column_name(*score) || !limit) return std::nullopt;
  return ScoredOrder{static_cast<std::size_t>(score - ret->items.begin()), *limit, !sort.ascending, nulls_of(sort)};
}

// The caller must have matched the shape: std::get throws if clause i is no RETURN, and the erase
// takes three clauses unchecked. It also invalidates pointers and references to clauses from i
// onwards.
ast::ReturnClause take_fused_shape(std::vector<ast::Clause>& clauses, std::size_t i) {
  ast::ReturnClause ret = std::move(std::get<ast::ReturnClause>(clauses[i].form));
  clauses.erase(clauses.begin() + static_cast<std::ptrdiff_t>(i), clauses.begin() + static_cast<std::ptrdiff_t>(i) + 3);
  return ret;
}

}  // namespace ombrel::graph::languages::cypher::planner::fusion::topk

namespace ombrel::graph::languages::cypher::planner {

namespace {

using E = ast::Expression;
using namespace fusion::topk;

// The name a later clause reads a WITH item by; none for an unaliased expression.
std::optional<std::string> with_item_name(const ast::ReturnItem& item) {
  if (item.alias) return item.alias;
  if (const auto* access = std::get_if<E::PropertyAccess>(&item.expression.kind)) {
    return access->variable + "." + access->property;
  }
  if (const std::string* name = fusion::bare_variable(item.expression)) return *name;
  return std::nullopt;
}

// The RETURN reads only the WITH's columns and properties of its grouping variables.
bool returns_with_columns(const ast::ReturnClause& ret, const std::vector<std::optional<std::string>>& names,
                          const fusion::aggregate::NameSet& grouping) {
  // An empty item list is refused here because all_of would accept it.
  if (ret.distinct || ret.items.empty()) return false;
  return std::ranges::all_of(ret.items, [&](const ast::ReturnItem& item) {
    // An absent name compares unequal to any string, so an unnamed WITH item cannot be matched.
    if (const std::string* name = fusion::bare_variable(item.expression)) return std::ranges::find(names, *name) != names.end();
    const auto* access = std::get_if<E::PropertyAccess>(&item.expression.kind);
    return access != nullptr && grouping.contains(access->variable);
  });
}

// Needs i + 3 to be a valid index. WITH a, count(b) AS c RETURN a.name, c ORDER BY c DESC LIMIT 5
// gives the names a and c, the grouping variable a and the bound 5, descending. Any mismatch
// leaves the fused clause as it was.
void bound_aggregate_at(std::vector<ast::Clause>& clauses, std::size_t i) {
  auto* fused = fusion::clause_as<ast::FusedMatchWithAggregate>(clauses, i);
  const auto* ret = fusion::clause_as<ast::ReturnClause>(clauses, i + 1);
  const auto* order = fusion::clause_as<ast::OrderByClause>(clauses, i + 2);
  if (fused == nullptr || fused->top_k || ret == nullptr || order == nullptr) return;
  std::vector<std::optional<std::string>> names;
  fusion::aggregate::NameSet grouping;
  std::optional<std::string> aggregate_name;
  std::size_t aggregates = 0;
  for (const ast::ReturnItem& item : fused->with_clause.items) {
    names.push_back(with_item_name(item));
    if (fusion::is_aggregate_item(item)) {
      ++aggregates;
      aggregate_name = names.back();
      continue;
    }
    if (const auto* access = std::get_if<E::PropertyAccess>(&item.expression.kind)) grouping.insert(access->variable);
    if (const std::string* name = fusion::bare_variable(item.expression)) grouping.insert(*name);
  }
  if (aggregates != 1 || !aggregate_name || !returns_with_columns(*ret, names, grouping)) return;
  if (order->items.size() != 1) return;
  const std::string* sorted = fusion::bare_variable(order->items[0].expression);
  const auto limit = fusion::valid_limit(clauses[i + 3]);
  if (sorted == nullptr || *sorted != *aggregate_name || !limit) return;
  fused->top_k = ast::AggregateTopK{*limit, !order->items[0].ascending};
}

// Looks at the outermost expression alone. Refusing calls here leaves items that call vector_score
// or text_bm25 to the passes for those functions.
bool is_plain_value(const ast::ReturnItem& item) {
  return !fusion::is_aggregate_item(item) && !std::holds_alternative<E::FunctionCall>(item.expression.kind) &&
         !fusion::is_star(item.expression);
}

// Window functions are refused because they are computed over the full row set, which a top-k
// clause does not keep. Ordinary function calls pass, unlike in is_plain_value.
bool is_row_value(const ast::ReturnItem& item) {
  return !fusion::is_aggregate_item(item) && !std::holds_alternative<E::WindowFunction>(item.expression.kind) &&
         !fusion::is_star(item.expression);
}

// The keys and limit of RETURN, ORDER BY, LIMIT at i..i+2 whose items all pass `allowed`.
template <class Allowed>
std::optional<std::pair<std::vector<ast::FusedSortKey>, std::uint64_t>> order_limit_at(std::span<ast::Clause> clauses,
                                                                                       std::size_t i, Allowed allowed) {
  const auto* ret = fusion::clause_as<ast::ReturnClause>(clauses, i);
  const auto* order = fusion::clause_as<ast::OrderByClause>(clauses, i + 1);
  // DISTINCT removes duplicates before LIMIT counts rows, so keeping k rows first could leave
  // fewer than k distinct ones.
  if (ret == nullptr || order == nullptr || i + 2 >= clauses.size() || ret->distinct) return std::nullopt;
  if (!std::ranges::all_of(ret->items, allowed)) return std::nullopt;
  auto keys = resolve_fused_sort_keys(order->items, ret->items);
  const auto limit = fusion::valid_limit(clauses[i + 2]);
  if (!keys || !limit) return std::nullopt;
  return std::pair{std::move(*keys), *limit};
}

}  // namespace

void pass_fuse_match_with_aggregate_top_k(ast::CypherQuery& query, const PlannerContext&) {
  // Adding to i instead of subtracting from the size keeps a query of fewer than three clauses
  // from wrapping around.
  for (std::size_t i = 0; i + 3 < query.clauses.size(); ++i) bound_aggregate_at(query.clauses, i);
}

void pass_fuse_node_scan_top_k(ast::CypherQuery& query, const PlannerContext& context) {
  std::vector<ast::Clause>& clauses = query.clauses;
  const auto* match = fusion::clause_as<ast::MatchClause>(clauses, 0);
  if (clauses.size() < 4 || match == nullptr || !fusion::is_single_node_match(*match)) return;
  // A WHERE needs five clauses in all. With four, a WHERE at index 1 is not picked up, and
  // order_limit_at then fails because it finds no RETURN there.
  const auto* where = clauses.size() >= 5 ? fusion::clause_as<ast::WhereClause>(clauses, 1) : nullptr;
  const std::size_t return_at = where != nullptr ? 2 : 1;
  auto shape = order_limit_at(clauses, return_at, is_plain_value);
  if (!shape) return;
  std::optional<ast::Predicate> kept;
  // A WHERE that merely repeats the pattern's matchers is dropped; otherwise the fused clause
  // carries the whole predicate and tests it itself.
  if (where != nullptr && !where_subsumed_by_pattern(where->predicate, match->patterns, context.params)) {
    kept = where->predicate;
  }
  // Copied because the erase of the leading clauses below destroys the MATCH that match points to.
  ast::MatchClause scanned = *match;
  ast::ReturnClause ret = take_fused_shape(clauses, return_at);
  clauses.erase(clauses.begin(), clauses.begin() + static_cast<std::ptrdiff_t>(return_at));
  clauses.insert(clauses.begin(), ast::Clause{ast::FusedNodeScanTopK{std::move(scanned), std::move(kept), std::move(ret),
                                                                      std::move(shape->first), shape->second}});
}

void pass_fuse_vector_score_order_limit(ast::CypherQuery& query, const PlannerContext&) {
  std::vector<ast::Clause>& clauses = query.clauses;
  for (std::size_t i = 0; i + 2 < clauses.size(); ++i) {
    const auto scored = match_scored_order_limit(clauses, i, "vector_score");
    // Ascending order or an explicit NULLS LAST is left to the ordinary sort or a later pass. The
    // fused clause has no field for null placement filled here, so just the default of DESC is
    // accepted.
    if (!scored || !scored->descending || scored->nulls != ast::NullsPlacement::First) continue;
    ast::ReturnClause ret = take_fused_shape(clauses, i);
    // The fused clause takes index i and the list shrinks by two, so the loop goes on with the
    // clause that followed the LIMIT.
    clauses.insert(clauses.begin() + static_cast<std::ptrdiff_t>(i),
                   ast::Clause{ast::FusedVectorScoreTopK{std::move(ret), scored->item, true, scored->limit}});
  }
}

void pass_fuse_text_bm25_order_limit(ast::CypherQuery& query, const PlannerContext&) {
  std::vector<ast::Clause>& clauses = query.clauses;
  for (std::size_t i = 0; i + 2 < clauses.size(); ++i) {
    const auto scored = match_scored_order_limit(clauses, i, "text_bm25");
    if (!scored) continue;
    // The keys carry direction and null placement, so both sort directions are accepted here. They
    // are resolved before take_fused_shape, which removes the clauses they are read from.
    auto keys = resolve_fused_sort_keys(std::get<ast::OrderByClause>(clauses[i + 1].form).items,
                                        std::get<ast::ReturnClause>(clauses[i].form).items);
    if (!keys) continue;
    ast::ReturnClause ret = take_fused_shape(clauses, i);
    clauses.insert(clauses.begin() + static_cast<std::ptrdiff_t>(i),
                   ast::Clause{ast::FusedTextBm25TopK{std::move(ret), scored->item, std::move(*keys), scored->limit}});
  }
}

// This pass also accepts the shapes of the two score passes. Run before them, it would replace the
// RETURN they look for and leave them nothing to match.
void pass_fuse_order_by_top_k(ast::CypherQuery& query, const PlannerContext&) {
  std::vector<ast::Clause>& clauses = query.clauses;
  for (std::size_t i = 0; i + 2 < clauses.size(); ++i) {
    auto shape = order_limit_at(clauses, i, is_row_value);
    if (!shape) continue;
    ast::ReturnClause ret = take_fused_shape(clauses, i);
    clauses.insert(clauses.begin() + static_cast<std::ptrdiff_t>(i),
                   ast::Clause{ast::FusedOrderByTopK{std::move(ret), std::move(shape->first), shape->second}});
  }
}

}  // namespace ombrel::graph::languages::cypher::planner
