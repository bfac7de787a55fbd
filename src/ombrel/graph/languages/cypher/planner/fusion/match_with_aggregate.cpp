/*
 * Holds two rewrites around grouping in a WITH. The first splits MATCH, MATCH, RETURN with
 * aggregates into a WITH that groups and a RETURN that renames, wherever that sequence first
 * occurs. The second replaces one or two MATCH clauses and their WITH by a
 * FusedMatchWithAggregate, and only at the very start of the query. A split query offers the
 * second pass the WITH it looks for, so the split helps it only when run before. A rewrite that
 * does not apply leaves the clauses untouched.
 */
#include <algorithm>
#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/planner/fusion/aggregate.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/fusion_guards.hpp"
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

namespace pm = core::pattern_matching;
using E = ast::Expression;
using fusion::aggregate::Counted;

// ---- desugaring ----

bool is_plain_match(const ast::Clause& clause) {
  const auto* match = std::get_if<ast::MatchClause>(&clause.form);
  return match != nullptr && match->path_assignments.empty();
}

// The first i with MATCH, MATCH (neither with a path variable) and a RETURN at i..i+2.
std::optional<std::size_t> match_match_return(const std::vector<ast::Clause>& clauses) {
  // Only the first fitting position is returned; if its RETURN turns out unsuitable, later ones
  // are not tried.
  for (std::size_t i = 0; i + 2 < clauses.size(); ++i) {
    if (is_plain_match(clauses[i]) && is_plain_match(clauses[i + 1]) &&
        std::holds_alternative<ast::ReturnClause>(clauses[i + 2].form)) {
      return i;
    }
  }
  return std::nullopt;
}

const std::string* grouped_variable(const E& expr) {
  if (const auto* access = std::get_if<E::PropertyAccess>(&expr.kind)) return &access->variable;
  return fusion::bare_variable(expr);
}

// Accepts b.name, b.age, count(r) AS n, but not a.name, b.name, count(r) AS n, which groups by two
// variables. At least one aggregate and one grouping item are required.
bool groups_by_one_variable(const ast::ReturnClause& ret) {
  if (ret.distinct || ret.having) return false;
  const std::string* group = nullptr;
  bool any_aggregate = false;
  for (const ast::ReturnItem& item : ret.items) {
    if (fusion::is_aggregate_item(item)) {
      // The alias is what carries an aggregate across the WITH, and the split dereferences it
      // without a further check.
      if (!item.alias) return false;
      any_aggregate = true;
      continue;
    }
    const std::string* variable = grouped_variable(item.expression);
    if (variable == nullptr || (group != nullptr && *group != *variable)) return false;
    group = variable;
  }
  return any_aggregate && group != nullptr;
}

ast::ReturnItem variable_item(const std::string& variable, const std::string& alias) {
  return {E{E::Variable{variable}}, alias};
}

// The RETURN's column name of a grouping item moved into the WITH.
std::string grouping_column(const ast::ReturnItem& item) {
  if (item.alias) return *item.alias;
  if (const auto* access = std::get_if<E::PropertyAccess>(&item.expression.kind)) {
    return access->variable + "." + access->property;
  }
  // The dereference relies on groups_by_one_variable having passed, which leaves bare variables as
  // the sole remaining case.
  return *fusion::bare_variable(item.expression);
}

// An ORDER BY after the RETURN may read names the RETURN does not output (b of b.name once b
// sits in the WITH only); those would be unbound after the split.
bool order_reads_only(const ast::Clause* next, const ast::ReturnClause& ret) {
  // A following clause that is not an ORDER BY, or no clause at all, places no restriction.
  const auto* order = next == nullptr ? nullptr : std::get_if<ast::OrderByClause>(&next->form);
  if (order == nullptr) return true;
  NameSet read;
  for (const ast::OrderItem& item : order->items) collect_expression_refs(item.expression, read);
  // Example: after RETURN b.name, count(r) AS n, ORDER BY n passes. ORDER BY b.name reads b, while
  // the output names are "b.name" and "n", so the split is given up.
  return std::ranges::all_of(read, [&](const std::string& name) {
    return std::ranges::any_of(ret.items, [&](const ast::ReturnItem& item) { return item.alias == name; });
  });
}

}  // namespace

void pass_desugar_multi_match_return_aggregate(ast::CypherQuery& query, const PlannerContext&) {
  std::vector<ast::Clause>& clauses = query.clauses;
  const std::optional<std::size_t> i = match_match_return(clauses);
  if (!i) return;
  const auto& ret = std::get<ast::ReturnClause>(clauses[*i + 2].form);
  if (!groups_by_one_variable(ret)) return;
  ast::WithClause with;
  ast::ReturnClause renamed;
  // Traced for RETURN b.name, count(r) AS n: the WITH gets b.name AS __dgr_grp_0 and count(r) AS
  // n, and the new RETURN gives __dgr_grp_0 AS b.name and n AS n. Item order is kept, so the
  // columns come out in the written order.
  for (std::size_t p = 0; p < ret.items.size(); ++p) {
    const ast::ReturnItem& item = ret.items[p];
    if (fusion::is_aggregate_item(item)) {
      with.items.push_back(item);
      renamed.items.push_back(variable_item(*item.alias, *item.alias));
      continue;
    }
    // Numbering by item position keeps the keys distinct even when the same expression is grouped
    // twice.
    const std::string key = fmt::format("__dgr_grp_{}", p);
    with.items.push_back({item.expression, key});
    renamed.items.push_back(variable_item(key, grouping_column(item)));
  }
  const ast::Clause* next = *i + 3 < clauses.size() ? &clauses[*i + 3] : nullptr;
  // Checked before anything is stored, so giving up here leaves the query as it was.
  if (!order_reads_only(next, renamed)) return;
  // This destroys the RETURN that ret refers to, and the insert below may move the vector's
  // storage. Neither ret nor next may be read from here on.
  clauses[*i + 2].form = std::move(with);
  clauses.insert(clauses.begin() + static_cast<std::ptrdiff_t>(*i) + 3, ast::Clause{std::move(renamed)});
}

namespace {

// One pattern node, plain hop, node.
bool is_single_hop(const ast::MatchClause& match) {
  if (match.patterns.size() != 1 || match.patterns[0].elements.size() != 3) return false;
  const auto& elements = match.patterns[0].elements;
  return std::holds_alternative<pm::NodePattern>(elements[0]) && fusion::is_plain_hop(elements[1]) &&
         std::holds_alternative<pm::NodePattern>(elements[2]);
}

// The single variable all grouping items name as bare variables; none when an item is
// anything else, two variables are named, or there is no grouping item.
std::optional<std::string> bare_group_variable(const ast::WithClause& with) {
  std::optional<std::string> group;
  for (const ast::ReturnItem& item : with.items) {
    if (fusion::is_aggregate_item(item)) continue;
    const std::string* name = fusion::bare_variable(item.expression);
    // A property access also ends up here, so grouping by b.name does not count as grouping by b.
    if (name == nullptr || (group && *group != *name)) return std::nullopt;
    group = *name;
  }
  return group;
}

// The distinct_count flag of the one-pattern form; none when it does not fuse.
std::optional<bool> judge_one_pattern(const ast::MatchClause& match, const ast::WithClause& with,
                                      const dir_graph::DirGraph& graph) {
  if (!is_single_hop(match)) return std::nullopt;
  const auto& elements = match.patterns[0].elements;
  const auto& first = std::get<pm::NodePattern>(elements[0]);
  const auto& last = std::get<pm::NodePattern>(elements[2]);
  if (fusion::multi_label_fuse_unsafe(graph, first) || fusion::multi_label_fuse_unsafe(graph, last)) return std::nullopt;
  // A property map on the last node refuses the fusion even when empty; one on the first node is
  // allowed. At least one end needs a name for the WITH to group by.
  if (last.properties || (!first.variable && !last.variable)) return std::nullopt;
  // (a)-[r]->(a) counts only the loops at a; the counting fast path counts every edge at a.
  if (fusion::repeats_a_variable(elements)) return std::nullopt;
  if (with.distinct || with.items.empty()) return std::nullopt;
  const std::optional<std::string> group = bare_group_variable(with);
  // The group always has a value at this comparison, so an unnamed end can never be mistaken for
  // it.
  if (!group || (group != first.variable && group != last.variable)) return std::nullopt;
  if (fusion::opposite_end_is_narrower(match, *group, graph)) return std::nullopt;
  // If the other end is unnamed, count(*) and a count of the relationship are what can still fit.
  const auto& other_end = group == first.variable ? last.variable : first.variable;
  const auto distinct =
      fusion::aggregate::judge_chain_counts(with.items, fusion::element_variable(elements[1]), other_end);
  if (!distinct) return std::nullopt;
  // Plain counts go through without this guard; it applies only once some item counts distinct
  // other ends.
  if (*distinct && !fusion::distinct_fusable_3elem_with_constrained_group(match, with.items)) return std::nullopt;
  return distinct;
}

void try_fuse_one_match_with_aggregate(std::vector<ast::Clause>& clauses, const dir_graph::DirGraph& graph) {
  const auto* match = fusion::clause_as<ast::MatchClause>(clauses, 0);
  const auto* with = fusion::clause_as<ast::WithClause>(clauses, 1);
  if (match == nullptr || with == nullptr) return;
  const std::optional<bool> distinct_count = judge_one_pattern(*match, *with, graph);
  if (!distinct_count) return;
  // The copies are made first because the erase invalidates match and with.
  ast::FusedMatchWithAggregate fused{*match, *with, std::nullopt, std::nullopt, *distinct_count};
  clauses.erase(clauses.begin(), clauses.begin() + 2);
  clauses.insert(clauses.begin(), ast::Clause{std::move(fused)});
}

// Counting the far node is not accepted here, even though it is in the one-MATCH form: for
// (b)-[r]->(c), count(*) and count(r) pass but count(c) does not.
bool counts_rows_or(const ast::Expression& expr, const std::string& relationship) {
  const E::FunctionCall* call = fusion::call_named(expr, "count");
  if (call == nullptr || call->distinct || call->args.empty()) return false;
  const std::string* name = fusion::bare_variable(call->args[0]);
  return fusion::is_star(call->args[0]) || (name != nullptr && *name == relationship);
}

// The WITH groups by `join` alone and counts rows or `relationship`.
bool counts_per_join_node(const ast::WithClause& with, const std::string& join, const std::string& relationship) {
  if (with.distinct || with.items.empty()) return false;
  bool any_count = false;
  for (const ast::ReturnItem& item : with.items) {
    if (!fusion::is_aggregate_item(item)) continue;
    if (!counts_rows_or(item.expression, relationship)) return false;
    any_count = true;
  }
  // A WITH without any count is refused. The comparison also fails when the grouping items name no
  // single bare variable, since the empty optional never equals join.
  return any_count && bare_group_variable(with) == join;
}

}  // namespace

void pass_fuse_match_with_aggregate(ast::CypherQuery& query, const PlannerContext& context) {
  // The two forms exclude each other, as position 1 must be a MATCH for the first and a WITH for
  // the second. The result only saves a pointless second attempt.
  if (fusion::aggregate::try_fuse_two_match_with_aggregate(query.clauses)) return;
  try_fuse_one_match_with_aggregate(query.clauses, context.graph);
}

}  // namespace ombrel::graph::languages::cypher::planner

namespace ombrel::graph::languages::cypher::planner::fusion::aggregate {

// Fits MATCH (a)-[x]->(b) MATCH (b)-[r]->(c) WITH b, count(r) AS n, where b is the join and r the
// counted relationship. The second pattern has to be written starting from the join node;
// beginning it at c does not fuse.
bool try_fuse_two_match_with_aggregate(std::vector<ast::Clause>& clauses) {
  const auto* first = clause_as<ast::MatchClause>(clauses, 0);
  const auto* second = clause_as<ast::MatchClause>(clauses, 1);
  const auto* with = clause_as<ast::WithClause>(clauses, 2);
  if (first == nullptr || second == nullptr || with == nullptr || !is_single_hop(*first)) return false;
  if (second->patterns.size() != 1 || second->patterns[0].elements.size() != 3) return false;
  const auto& joined = second->patterns[0].elements;
  if (!std::holds_alternative<pm::NodePattern>(joined[0]) || !fusion::is_plain_hop(joined[1])) return false;
  const auto& relationship = fusion::element_variable(joined[1]);
  const auto& join = fusion::element_variable(joined[0]);
  // Both names are needed: the join to compare with the WITH's group, the relationship to
  // recognise its count.
  if (!relationship || !join) return false;
  const auto& elements = first->patterns[0].elements;
  for (std::size_t i = 0; i < 3; ++i) {
    // If the first MATCH used the same variable, the second hop would be tied to it and could not
    // be counted on its own per join node.
    if (fusion::element_variable(elements[i]) == relationship) return false;
  }
  if (join != fusion::element_variable(elements[0]) && join != fusion::element_variable(elements[2])) return false;
  if (!counts_per_join_node(*with, *join, *relationship)) return false;
  // The distinct flag is a constant false because counts_rows_or has already refused any DISTINCT
  // count.
  ast::FusedMatchWithAggregate fused{*first, *with, *second, std::nullopt, false};
  clauses.erase(clauses.begin(), clauses.begin() + 3);
  clauses.insert(clauses.begin(), ast::Clause{std::move(fused)});
  return true;
}

}  // namespace ombrel::graph::languages::cypher::planner::fusion::aggregate
