/*
 * Collapses a leading MATCH and RETURN that count over a short chain into one
 * FusedMatchReturnAggregate, then passes a following ORDER BY and LIMIT to it. The shape of the
 * chain is checked first, then the RETURN is judged, and only when both fit are the two clauses
 * replaced. The sort step looks for the fused clause, so it has to come second. The verdict
 * travels as an optional bool: none means leave the query alone, false means fuse with plain
 * counts, true means fuse with distinct counting. The count rules at the end are also used for the
 * WITH form of the fusion.
 */
#include <algorithm>

#include "ombrel/graph/languages/cypher/planner/fusion/aggregate.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/fusion_guards.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

namespace pm = core::pattern_matching;
using E = ast::Expression;
using fusion::aggregate::Counted;

bool is_node(const pm::PatternElement& element) { return std::holds_alternative<pm::NodePattern>(element); }

// (a)-[r]-(b) or (a)-[r]-(m)-[s]-(b) of plain hops, safe nodes and distinct variables, with a
// variable on an end node; only the three-element chain may test properties on its nodes.
bool is_fusable_chain(const ast::MatchClause& match, const dir_graph::DirGraph& graph) {
  if (match.patterns.size() != 1) return false;
  const auto& elements = match.patterns[0].elements;
  if (elements.size() != 3 && elements.size() != 5) return false;
  // Even positions must be nodes and odd ones plain hops. The std::get calls below rely on this
  // loop having run, as they would throw on a relationship element.
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i % 2 == 0 && !is_node(elements[i])) return false;
    if (i % 2 == 1 && !fusion::is_plain_hop(elements[i])) return false;
  }
  for (std::size_t i = 0; i < elements.size(); i += 2) {
    if (fusion::multi_label_fuse_unsafe(graph, std::get<pm::NodePattern>(elements[i]))) return false;
  }
  // This tests the middle and last node of the longer chain, and even an empty property map there
  // refuses it. A map on the first node passes this check.
  if (elements.size() == 5 && (std::get<pm::NodePattern>(elements[2]).properties ||
                               std::get<pm::NodePattern>(elements[4]).properties)) {
    return false;
  }
  // A repeated variable, as in (a)-[r]->(a), demands that two positions hold the same element,
  // which counting the hops separately would not enforce.
  if (fusion::repeats_a_variable(elements)) return false;
  return fusion::element_variable(elements.front()) || fusion::element_variable(elements.back());
}

bool is_count_star_alone(const ast::ReturnClause& ret) {
  if (ret.items.size() != 1) return false;
  const E::FunctionCall* call = fusion::call_named(ret.items[0].expression, "count");
  return call != nullptr && !call->distinct && call->args.size() == 1 && fusion::is_star(call->args[0]);
}

// count(DISTINCT v) alone, of the variable v on an end node of the chain: each node at that end
// is counted once when it has a match, by its index, with no row per match.
bool is_count_distinct_end_alone(const ast::ReturnClause& ret, const std::vector<pm::PatternElement>& elements) {
  if (ret.items.size() != 1) return false;
  const E::FunctionCall* call = fusion::call_named(ret.items[0].expression, "count");
  if (call == nullptr || !call->distinct || call->args.size() != 1) return false;
  const std::string* name = fusion::bare_variable(call->args[0]);
  // An unnamed end never equals the name, and the middle node of a five-element chain does not
  // qualify.
  return name != nullptr &&
         (fusion::element_variable(elements.front()) == *name || fusion::element_variable(elements.back()) == *name);
}

// The variable the grouping item names, and whether it is a property access.
std::optional<std::pair<std::string, bool>> grouping_key(const ast::Expression& expr) {
  if (const std::string* name = fusion::bare_variable(expr)) return std::pair{*name, false};
  if (const auto* access = std::get_if<E::PropertyAccess>(&expr.kind)) return std::pair{access->variable, true};
  return std::nullopt;
}

// The distinct_count flag of a fusable RETURN over the chain; none when it does not fuse, also
// when the end opposite the group is the narrower start. A count of distinct end nodes alone
// sets the flag too.
std::optional<bool> judge_return(const ast::MatchClause& match, const ast::ReturnClause& ret,
                                 const dir_graph::DirGraph& graph) {
  // DISTINCT and HAVING act on the finished rows, so a RETURN with either stays as it is.
  if (ret.distinct || ret.having) return std::nullopt;
  // The two lone counts are settled before the grouping loop because they have no grouping item
  // and would otherwise be turned away by the check for a missing group.
  if (is_count_star_alone(ret)) return false;
  const auto& elements = match.patterns[0].elements;
  if (is_count_distinct_end_alone(ret, elements)) return true;
  std::optional<std::string> group;
  bool has_access = false;
  bool has_bare = false;
  for (const ast::ReturnItem& item : ret.items) {
    if (fusion::is_aggregate_item(item)) continue;
    const auto key = grouping_key(item.expression);
    // Several grouping items are fine while they read one variable: a.x, a.y, count(b) passes, but
    // a.x, b.y, count(*) does not. Grouping by anything other than a variable or a property ends
    // the attempt.
    if (!key || (group && *group != key->first)) return std::nullopt;
    group = key->first;
    (key->second ? has_access : has_bare) = true;
  }
  if (!group) return std::nullopt;
  if (fusion::opposite_end_is_narrower(match, *group, graph)) return std::nullopt;
  const auto& first = fusion::element_variable(elements.front());
  const auto& last = fusion::element_variable(elements.back());
  // The group must be an end of the chain; grouping by the relationship or by the middle node is
  // refused here.
  if (first != group && last != group) return std::nullopt;
  // Grouping by properties is limited to the three-element chain and cannot be mixed with the bare
  // variable.
  if (has_access && (elements.size() == 5 || has_bare)) return std::nullopt;
  // This may be an unnamed end. Then just count(*) and counts of the first relationship can pass
  // the count check.
  const auto& other_end = first == group ? last : first;
  const auto distinct =
      fusion::aggregate::judge_chain_counts(ret.items, fusion::element_variable(elements[1]), other_end);
  if (!distinct) return std::nullopt;
  if (!*distinct) return false;
  // Distinct counts need one group per node. With groups by property, two nodes sharing a.x fall
  // into one group, and a neighbour reached from both would be counted twice if their counts were
  // added.
  if (has_access || !fusion::distinct_fusable_3elem_with_constrained_group(match, ret.items)) return std::nullopt;
  return true;
}

void fuse_first_match_return(std::vector<ast::Clause>& clauses, const dir_graph::DirGraph& graph) {
  const auto* match = fusion::clause_as<ast::MatchClause>(clauses, 0);
  const auto* ret = fusion::clause_as<ast::ReturnClause>(clauses, 1);
  if (match == nullptr || ret == nullptr || !is_fusable_chain(*match, graph)) return;
  const std::optional<bool> distinct_count = judge_return(*match, *ret, graph);
  if (!distinct_count) return;
  // The clauses are copied into the fused one before the erase, because match and ret point into
  // the vector and dangle afterwards.
  ast::FusedMatchReturnAggregate fused{*match, *ret, std::nullopt, std::nullopt, *distinct_count, std::nullopt, std::nullopt};
  clauses.erase(clauses.begin(), clauses.begin() + 2);
  clauses.insert(clauses.begin(), ast::Clause{std::move(fused)});
}

// The position of the aggregate item the sort item orders by, if any.
std::optional<std::size_t> sorted_aggregate_item(const ast::ReturnClause& ret, const ast::OrderItem& sort) {
  // The sort key may be written as the alias or as the expression itself: for RETURN a, count(b)
  // AS n, both ORDER BY n and ORDER BY count(b) give position 1. The first fitting item wins.
  const std::string column = fusion::expression_to_column_name(sort.expression);
  const std::string* bare = fusion::bare_variable(sort.expression);
  for (std::size_t i = 0; i < ret.items.size(); ++i) {
    const ast::ReturnItem& item = ret.items[i];
    if (!fusion::is_aggregate_item(item)) continue;
    if ((bare != nullptr && item.alias == *bare) || fusion::expression_to_column_name(item.expression) == column) return i;
  }
  return std::nullopt;
}

// The position of the item whose column the sort item reads: its alias, or the item's own
// expression.
std::optional<std::size_t> sorted_column(const ast::ReturnClause& ret, const ast::OrderItem& sort) {
  // Unlike sorted_aggregate_item, this also finds grouping items, so a.x in ORDER BY n, a.x can be
  // resolved.
  const std::string column = fusion::expression_to_column_name(sort.expression);
  const std::string* bare = fusion::bare_variable(sort.expression);
  for (std::size_t i = 0; i < ret.items.size(); ++i) {
    const ast::ReturnItem& item = ret.items[i];
    if ((bare != nullptr && item.alias == *bare) || fusion::expression_to_column_name(item.expression) == column) return i;
  }
  return std::nullopt;
}

// For a grouping by properties whose ORDER BY reads only its columns: the cut to the first
// `limit` groups in that order.
std::optional<ast::OrderedGroupCut> ordered_group_cut(const ast::FusedMatchReturnAggregate& fused,
                                                      const ast::OrderByClause& order, std::uint64_t limit) {
  // A group returned as a bare variable rules the cut out; grouping items must be property
  // accesses.
  const auto is_property_or_aggregate = [](const ast::ReturnItem& item) {
    return fusion::is_aggregate_item(item) || std::holds_alternative<E::PropertyAccess>(item.expression.kind);
  };
  if (!std::ranges::all_of(fused.return_clause.items, is_property_or_aggregate)) return std::nullopt;
  ast::OrderedGroupCut cut{order.items, {}, limit};
  for (const ast::OrderItem& sort : order.items) {
    // One sort key that reads no result column voids the whole cut, since the order would be
    // incomplete. For RETURN a.x, count(b) AS n ORDER BY n DESC, a.x LIMIT 5 the positions are 1,
    // 0 and the limit is 5.
    const auto item = sorted_column(fused.return_clause, sort);
    if (!item) return std::nullopt;
    cut.items.push_back(*item);
  }
  return cut;
}

void request_top_k(std::vector<ast::Clause>& clauses, std::size_t j) {
  auto* fused = fusion::clause_as<ast::FusedMatchReturnAggregate>(clauses, j);
  const auto* order = fusion::clause_as<ast::OrderByClause>(clauses, j + 1);
  // The length check protects the direct read of clauses[j + 2] further down; clause_as checks its
  // own index.
  if (fused == nullptr || order == nullptr || j + 2 >= clauses.size()) return;
  if (fused->return_clause.having || fused->bands || order->items.empty()) return;
  const auto item = sorted_aggregate_item(fused->return_clause, order->items[0]);
  const auto limit = fusion::valid_limit(clauses[j + 2]);
  if (!limit) return;
  // The ordered cut is tried when one aggregate key does not settle the order: either the first
  // key is no aggregate, or more keys follow it. It may still come back empty.
  if (!item || order->items.size() > 1) fused->ordered_cut = ordered_group_cut(*fused, *order, *limit);
  if (!item) return;
  const ast::CountTriple request{*item, !order->items[0].ascending, *limit};
  // With further sort keys the count alone cannot break ties, so the request is only a candidate
  // hint and ORDER BY and LIMIT stay in the query to do the final sort and cut.
  if (order->items.size() > 1) {
    fused->candidate_emit = request;
    return;
  }
  fused->top_k = request;
  // A single aggregate key is fully covered by top_k, so both clauses go. With j = 0 this removes
  // positions 1 and 2.
  clauses.erase(clauses.begin() + static_cast<std::ptrdiff_t>(j) + 1, clauses.begin() + static_cast<std::ptrdiff_t>(j) + 3);
}

}  // namespace

void pass_fuse_match_return_aggregate(ast::CypherQuery& query, const PlannerContext& context) {
  fuse_first_match_return(query.clauses, context.graph);
  // The size is read again on each turn because request_top_k may erase two clauses. Adding 2 to
  // j, instead of subtracting from the size, keeps short queries from wrapping around.
  for (std::size_t j = 0; j + 2 < query.clauses.size(); ++j) request_top_k(query.clauses, j);
}

}  // namespace ombrel::graph::languages::cypher::planner

namespace ombrel::graph::languages::cypher::planner::fusion::aggregate {

// DISTINCT is accepted for the other end alone. Counting the group variable itself, or anything
// that is not * or a bare variable, gives none, and so does any aggregate other than count.
std::optional<Counted> judge_chain_count(const ast::Expression& expr, const std::optional<std::string>& relationship,
                                         const std::optional<std::string>& other_end) {
  const E::FunctionCall* call = call_named(expr, "count");
  if (call == nullptr || call->args.empty()) return std::nullopt;
  const ast::Expression& argument = call->args[0];
  if (is_star(argument)) return call->distinct ? std::nullopt : std::optional(Counted::Rows);
  const std::string* name = bare_variable(argument);
  if (name == nullptr) return std::nullopt;
  if (relationship == *name) return call->distinct ? std::nullopt : std::optional(Counted::Relationship);
  if (other_end == *name) return call->distinct ? Counted::DistinctOtherEnd : Counted::OtherEnd;
  return std::nullopt;
}

std::optional<bool> judge_chain_counts(std::span<const ast::ReturnItem> items,
                                       const std::optional<std::string>& relationship,
                                       const std::optional<std::string>& other_end) {
  bool any_count = false;
  bool distinct = false;
  for (const ast::ReturnItem& item : items) {
    if (!is_aggregate_item(item)) continue;
    const auto counted = judge_chain_count(item.expression, relationship, other_end);
    // A single aggregate that does not fit rejects the whole list, as the fused clause has to
    // produce every column.
    if (!counted) return std::nullopt;
    any_count = true;
    distinct = distinct || *counted == Counted::DistinctOtherEnd;
  }
  // A list without a count is refused, so pure grouping does not fuse.
  if (!any_count) return std::nullopt;
  return distinct;
}

}  // namespace ombrel::graph::languages::cypher::planner::fusion::aggregate
