/*
 * Rewrites the clause list of a query so that a match and the aggregation right after it become
 * one fused clause. One pass tries each position for an OPTIONAL MATCH followed by RETURN or WITH,
 * the other looks just at the head of the query for a MATCH of one node, an optional WHERE and a
 * RETURN. Small recursive tests over expressions and predicates decide whether the fusion applies,
 * and a failed test leaves the clauses as written. The fused clause is built from copies before
 * the old clauses are erased, since the pointers used by the tests point into the same vector.
 */
#include <algorithm>
#include <array>

#include "ombrel/graph/languages/cypher/planner/fusion/aggregate.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/fusion_guards.hpp"
#include "ombrel/graph/languages/cypher/planner/index_selection.hpp"

namespace ombrel::graph::languages::cypher::planner::fusion::aggregate {

namespace {

namespace pm = core::pattern_matching;
using E = ast::Expression;
using P = ast::Predicate;

// The two operands of an arithmetic or concatenation node, or nullptr.
const E::Operands* operands(const E& expr) {
  return std::visit(
      [](const auto& node) -> const E::Operands* {
        // Node kinds that derive from Operands share this one branch, so the walkers below need no
        // case for each operator.
        if constexpr (std::is_base_of_v<E::Operands, std::decay_t<decltype(node)>>) {
          return &node;
        } else {
          return nullptr;
        }
      },
      expr.kind);
}

// The variable is not looked at: `n.id` and `m.id` both pass.
bool is_id_access(const E& expr) {
  const auto* access = std::get_if<E::PropertyAccess>(&expr.kind);
  return access != nullptr && access->property == "id";
}

}  // namespace

// Walks down the expression and fails on the first aggregate other than count: `count(r) +
// sum(r.x)` passes on the left and fails on the right. An expression with no aggregate passes too,
// so a caller that needs one must test for it separately.
bool aggregates_only_count(const E& expr) {
  const auto all = [](const auto& items) { return std::ranges::all_of(items, aggregates_only_count); };
  if (const E::Operands* pair = operands(expr)) return aggregates_only_count(*pair->left) && aggregates_only_count(*pair->right);
  if (const auto* call = std::get_if<E::FunctionCall>(&expr.kind)) {
    if (ast::is_aggregate_function_name(call->name) && call->name != "count") return false;
    // Arguments are searched even under count or a plain function, so an aggregate nested in a
    // call is still found.
    return all(call->args);
  }
  if (const auto* index = std::get_if<E::IndexAccess>(&expr.kind)) {
    return aggregates_only_count(*index->expr) && aggregates_only_count(*index->index);
  }
  if (const auto* negate = std::get_if<E::Negate>(&expr.kind)) return aggregates_only_count(*negate->operand);
  if (const auto* access = std::get_if<E::ExprPropertyAccess>(&expr.kind)) return aggregates_only_count(*access->expr);
  if (const auto* list = std::get_if<E::ListLiteral>(&expr.kind)) return all(list->items);
  if (const auto* map = std::get_if<E::MapLiteral>(&expr.kind)) {
    return std::ranges::all_of(map->entries, [](const auto& entry) { return aggregates_only_count(entry.second); });
  }
  if (const auto* kase = std::get_if<E::Case>(&expr.kind)) {
    return std::ranges::all_of(kase->when_clauses, [](const auto& when) { return aggregates_only_count(when.second); }) &&
           (!kase->else_expr || aggregates_only_count(**kase->else_expr));
  }
  if (const auto* comprehension = std::get_if<E::ListComprehension>(&expr.kind)) {
    return aggregates_only_count(*comprehension->list_expr) &&
           (!comprehension->map_expr || aggregates_only_count(**comprehension->map_expr));
  }
  if (const auto* slice = std::get_if<E::ListSlice>(&expr.kind)) {
    return aggregates_only_count(*slice->expr) && (!slice->start || aggregates_only_count(**slice->start)) &&
           (!slice->end || aggregates_only_count(**slice->end));
  }
  return true;
}

// Tells whether the expression reads one of `names` outside a count. With b in `names`, `count(b)
// + 1` gives false and `count(b) + b.x` gives true.
bool expression_touches_vars(const E& expr, const NameSet& names) {
  if (const std::string* name = bare_variable(expr)) return names.contains(*name);
  if (const auto* access = std::get_if<E::PropertyAccess>(&expr.kind)) return names.contains(access->variable);
  if (const E::Operands* pair = operands(expr)) {
    return expression_touches_vars(*pair->left, names) || expression_touches_vars(*pair->right, names);
  }
  if (const auto* negate = std::get_if<E::Negate>(&expr.kind)) return expression_touches_vars(*negate->operand, names);
  if (const auto* call = std::get_if<E::FunctionCall>(&expr.kind)) {
    // What a count reads is folded away per group, so its arguments do not make the expression
    // depend on a single match.
    if (call->name == "count") return false;
    return std::ranges::any_of(call->args, [&](const E& arg) { return expression_touches_vars(arg, names); });
  }
  return false;
}

// Holds when each count found here is `count(*)` or a non-distinct count of one bare variable in
// `names`, and no other aggregate is met. The walk goes through operands, negation and the
// arguments of plain functions.
bool count_args_local_to_opt(const E& expr, const NameSet& names) {
  if (const E::Operands* pair = operands(expr)) {
    return count_args_local_to_opt(*pair->left, names) && count_args_local_to_opt(*pair->right, names);
  }
  if (const auto* negate = std::get_if<E::Negate>(&expr.kind)) return count_args_local_to_opt(*negate->operand, names);
  const auto* call = std::get_if<E::FunctionCall>(&expr.kind);
  // A leaf such as a variable, a property or a literal holds no count, so grouping keys pass here
  // and are judged by is_incoming_key instead.
  if (call == nullptr) return true;
  if (call->name == "count") {
    if (call->distinct || call->args.size() != 1) return false;
    const std::string* name = bare_variable(call->args[0]);
    return is_star(call->args[0]) || (name != nullptr && names.contains(*name));
  }
  // Comes after the count branch, because the list of aggregate names would otherwise refuse count
  // as well.
  if (ast::is_aggregate_function_name(call->name)) return false;
  return std::ranges::all_of(call->args, [&](const E& arg) { return count_args_local_to_opt(arg, names); });
}

bool where_is_id_anchorable(const P& predicate) {
  if (const auto* both = std::get_if<P::And>(&predicate.kind)) {
    return where_is_id_anchorable(*both->left) || where_is_id_anchorable(*both->right);
  }
  if (const auto* comparison = std::get_if<P::Comparison>(&predicate.kind)) {
    return comparison->op == ast::ComparisonOp::Equals && (is_id_access(comparison->left) || is_id_access(comparison->right));
  }
  if (const auto* in = std::get_if<P::In>(&predicate.kind)) return is_id_access(in->expr);
  if (const auto* in = std::get_if<P::InLiteralSet>(&predicate.kind)) return is_id_access(in->expr);
  if (const auto* in = std::get_if<P::InExpression>(&predicate.kind)) return is_id_access(in->expr);
  return false;
}

}  // namespace ombrel::graph::languages::cypher::planner::fusion::aggregate

namespace ombrel::graph::languages::cypher::planner {

namespace {

namespace pm = core::pattern_matching;
using E = ast::Expression;
using fusion::aggregate::NameSet;

// The names the clauses before the OPTIONAL MATCH bind.
NameSet prior_scope(std::span<const ast::Clause> clauses) {
  NameSet names;
  for (const ast::Clause& clause : clauses) {
    if (const auto* match = std::get_if<ast::MatchClause>(&clause.form)) fusion::add_pattern_variables(*match, names);
    if (const auto* match = std::get_if<ast::OptionalMatchClause>(&clause.form)) fusion::add_pattern_variables(*match, names);
    if (const auto* unwind = std::get_if<ast::UnwindClause>(&clause.form)) names.insert(unwind->alias);
    const auto* with = std::get_if<ast::WithClause>(&clause.form);
    if (with == nullptr) continue;
    for (const ast::ReturnItem& item : with->items) {
      const std::string* bare = fusion::bare_variable(item.expression);
      // An alias wins over the variable it renames: `WITH a AS x` adds x, `WITH a` adds a, and
      // `WITH a.name` without an alias adds nothing.
      if (item.alias) names.insert(*item.alias);
      else if (bare != nullptr) names.insert(*bare);
    }
  }
  return names;
}

// An unnamed relationship, or a node bound earlier, does not count here; only a relationship
// variable reused from an earlier clause does.
bool binds_prior_relationship(const ast::Pattern& pattern, const NameSet& prior) {
  return std::ranges::any_of(pattern.elements, [&](const pm::PatternElement& element) {
    const auto* edge = std::get_if<pm::EdgePattern>(&element);
    return edge != nullptr && edge->variable && prior.contains(*edge->variable);
  });
}

// A grouping key the fused clause computes once per incoming row: a name bound before the
// OPTIONAL MATCH. A key the optional pattern binds would split the count per optional match.
bool is_incoming_key(const ast::ReturnItem& item, bool from_return, const NameSet& local) {
  if (const std::string* name = fusion::bare_variable(item.expression)) return !local.contains(*name);
  const auto* access = std::get_if<E::PropertyAccess>(&item.expression.kind);
  // A property is accepted as a key from RETURN alone: `RETURN a.name, count(b)` qualifies, while
  // a WITH must group by bare variables. Computed keys such as `a.x + 1` are refused in both.
  return from_return && access != nullptr && !local.contains(access->variable);
}

// Checks the whole item list: keys must come from the incoming row and aggregates must be built
// from counts over the optional match. At least one of each is required, so `RETURN count(b)`
// alone, which folds the rows into a single group, is refused.
bool counts_only_optional(std::span<const ast::ReturnItem> items, bool from_return, const NameSet& local) {
  bool any_aggregate = false;
  bool any_key = false;
  for (const ast::ReturnItem& item : items) {
    if (!fusion::aggregate::count_args_local_to_opt(item.expression, local)) return false;
    if (!fusion::is_aggregate_item(item)) {
      if (!is_incoming_key(item, from_return, local)) return false;
      any_key = true;
      continue;
    }
    any_aggregate = true;
    // A plain count needs no more tests, since its argument was checked at the top of the loop.
    if (fusion::call_named(item.expression, "count") != nullptr) continue;
    // What is left is an aggregate inside a larger expression, such as `count(b) + 1`.
    if (!fusion::aggregate::aggregates_only_count(item.expression)) return false;
    if (from_return && fusion::aggregate::expression_touches_vars(item.expression, local)) return false;
  }
  return any_aggregate && any_key;
}

// Gives the fused clause one form to hold, whichever clause was written: a HAVING becomes the
// WHERE of the WITH, so it still filters the groups after counting.
ast::WithClause as_with(const ast::ReturnClause& ret) {
  ast::WithClause with{ret.items, ret.distinct, std::nullopt, ret.group_limit_hint};
  if (ret.having) with.where_clause = ast::WhereClause{*ret.having};
  return with;
}

// Tries to fuse the clauses at i and i + 1 and returns whether it did. On false the vector is
// unchanged.
bool fuse_optional_at(std::vector<ast::Clause>& clauses, std::size_t i) {
  const auto* optional = fusion::clause_as<ast::OptionalMatchClause>(clauses, i);
  if (optional == nullptr || optional->patterns.size() != 1 || optional->where_clause) return false;
  const auto* ret = fusion::clause_as<ast::ReturnClause>(clauses, i + 1);
  const auto* with = fusion::clause_as<ast::WithClause>(clauses, i + 1);
  if (ret == nullptr && with == nullptr) return false;
  const NameSet prior = prior_scope(std::span(clauses).first(i));
  if (binds_prior_relationship(optional->patterns[0], prior)) return false;
  NameSet local;
  fusion::add_pattern_variables(*optional, local);
  // Leaves the names that this OPTIONAL MATCH introduces. For `MATCH (a) OPTIONAL MATCH
  // (a)-[r]->(b)` the pattern gives a, r and b, and removing a leaves r and b: a may then be a
  // key, and b may be counted.
  std::erase_if(local, [&](const std::string& name) { return prior.contains(name); });
  const auto& items = ret != nullptr ? ret->items : with->items;
  if (!counts_only_optional(items, ret != nullptr, local)) return false;
  // Must copy before the erase below, which invalidates `optional`, `ret`, `with` and `items`.
  ast::FusedOptionalMatchAggregate fused{*optional, ret != nullptr ? as_with(*ret) : *with};
  clauses.erase(clauses.begin() + static_cast<std::ptrdiff_t>(i), clauses.begin() + static_cast<std::ptrdiff_t>(i) + 2);
  clauses.insert(clauses.begin() + static_cast<std::ptrdiff_t>(i), ast::Clause{std::move(fused)});
  return true;
}

// ---- node scan ----

bool is_scan_aggregate(const ast::ReturnItem& item) {
  // The aggregate has to be the whole item: `count(n) + 1` is no function call at its top and
  // fails.
  static constexpr std::array<std::string_view, 7> kPlain = {"count", "sum", "avg", "min", "max", "mean", "average"};
  const auto* call = std::get_if<E::FunctionCall>(&item.expression.kind);
  if (call == nullptr) return false;
  if (!call->distinct) return std::ranges::find(kPlain, call->name) != kPlain.end();
  // With DISTINCT only a count of an actual argument is taken: `count(DISTINCT n.x)` passes,
  // `sum(DISTINCT n.x)` does not.
  return call->name == "count" && !call->args.empty() && !fusion::is_star(call->args[0]);
}

// A RETURN DISTINCT of values, none a bare variable, groups the scan by them as an aggregate
// with no aggregates would: the groups come out in order of first appearance, as DISTINCT's
// rows do.
bool distinct_values(const ast::ReturnClause& ret) {
  return ret.distinct && std::ranges::none_of(ret.items, [](const ast::ReturnItem& item) {
           return fusion::is_aggregate_item(item) || std::holds_alternative<E::Variable>(item.expression.kind);
         });
}

// Apart from the DISTINCT form, one aggregate is required and each aggregate must be one the scan
// takes. Grouping keys are not restricted here.
bool aggregates_in_one_scan(const ast::ReturnClause& ret) {
  if (distinct_values(ret)) return true;
  return std::ranges::any_of(ret.items, fusion::is_aggregate_item) &&
         std::ranges::all_of(ret.items, [](const ast::ReturnItem& item) {
           return !fusion::is_aggregate_item(item) || is_scan_aggregate(item);
         });
}

}  // namespace

void pass_fuse_optional_match_aggregate(ast::CypherQuery& query, const PlannerContext&) {
  // The size is read again on each turn because a fusion shortens the list by one. Writing the
  // bound as `i + 1 < size` also keeps an empty query from wrapping below zero.
  for (std::size_t i = 0; i + 1 < query.clauses.size(); ++i) fuse_optional_at(query.clauses, i);
}

void pass_fuse_node_scan_aggregate(ast::CypherQuery& query, const PlannerContext& context) {
  std::vector<ast::Clause>& clauses = query.clauses;
  const auto* match = fusion::clause_as<ast::MatchClause>(clauses, 0);
  const auto* where = fusion::clause_as<ast::WhereClause>(clauses, 1);
  const std::size_t return_at = where != nullptr ? 2 : 1;
  const auto* ret = fusion::clause_as<ast::ReturnClause>(clauses, return_at);
  if (match == nullptr || ret == nullptr || !fusion::is_single_node_match(*match) || !aggregates_in_one_scan(*ret)) return;
  std::optional<ast::Predicate> kept;
  if (where != nullptr) {
    // A WHERE that pins nodes by id stops the fusion, leaving the MATCH and its WHERE as separate
    // clauses.
    if (fusion::aggregate::where_is_id_anchorable(where->predicate)) return;
    // A predicate the pattern already implies is dropped; any other travels in the fused clause.
    if (!where_subsumed_by_pattern(where->predicate, match->patterns, context.params)) kept = where->predicate;
  }
  ast::FusedNodeScanAggregate fused{*match, std::move(kept), *ret};
  // Removes the clauses up to and including the RETURN: three with a WHERE, two without. Clauses
  // after the RETURN stay behind the fused one.
  clauses.erase(clauses.begin(), clauses.begin() + static_cast<std::ptrdiff_t>(return_at) + 1);
  clauses.insert(clauses.begin(), ast::Clause{std::move(fused)});
}

}  // namespace ombrel::graph::languages::cypher::planner
