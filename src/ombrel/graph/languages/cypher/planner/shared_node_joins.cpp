#include "ombrel/graph/languages/cypher/planner/shared_node_joins.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/languages/cypher/planner/detail/pattern_reversal.hpp"
#include "ombrel/graph/languages/cypher/planner/detail/relationship_types.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

namespace pm = core::pattern_matching;
namespace mt = core::pattern_matching::matcher;
using Names = std::unordered_set<std::string>;

const pm::NodePattern& end_node(const ast::Pattern& pattern, bool last) {
  return std::get<pm::NodePattern>(last ? pattern.elements.back() : pattern.elements.front());
}

bool is_bare(const pm::NodePattern& node) {
  return !node.node_type && node.extra_labels.empty() && !node.alt_labels &&
         (!node.properties || node.properties->empty()) && node.label_params.empty();
}

// The one node pattern that tests what both test; none when each tests something of its own.
std::optional<pm::NodePattern> merged_node(const pm::NodePattern& a, const pm::NodePattern& b) {
  if (is_bare(b)) return a;
  if (is_bare(a) || pm::debug_string(a) == pm::debug_string(b)) return b;
  return std::nullopt;
}

// A property test reading the row resolves against the rows before the pattern runs, which a
// joined path would no longer have.
bool reads_other_variables(const std::optional<pm::PropertyMatchers>& properties) {
  if (!properties) return false;
  return std::ranges::any_of(*properties, [](const auto& entry) {
    return std::holds_alternative<mt::EqualsVar>(entry.second) ||
           std::holds_alternative<mt::EqualsNodeProp>(entry.second);
  });
}

// A path of relationships whose elements alternate node and relationship and whose tests the
// pattern alone decides.
bool joinable(const ast::Pattern& pattern) {
  if (pattern.elements.size() < 3 || pattern.elements.size() % 2 == 0) return false;
  for (std::size_t i = 0; i < pattern.elements.size(); ++i) {
    const pm::PatternElement& element = pattern.elements[i];
    if ((i % 2 == 0) != std::holds_alternative<pm::NodePattern>(element)) return false;
    const bool dynamic = std::visit(
        [](const auto& e) {
          if constexpr (std::is_same_v<std::decay_t<decltype(e)>, pm::NodePattern>) return !e.label_params.empty();
          else return !e.type_params.empty();
        },
        element);
    if (dynamic || std::visit([](const auto& e) { return reads_other_variables(e.properties); }, element)) return false;
  }
  return true;
}

// `pattern` walked so that it ends (or, with `at_end` false, starts) at `variable`; none when
// neither end is that variable or reversing would change a value the pattern binds.
std::optional<ast::Pattern> oriented(const ast::Pattern& pattern, const std::string& variable, bool at_end) {
  const auto& near = end_node(pattern, at_end).variable;
  const auto& far = end_node(pattern, !at_end).variable;
  if (near == variable) return pattern;
  if (far != variable || detail::binds_walk_order(pattern)) return std::nullopt;
  ast::Pattern reversed = pattern;
  detail::reverse_pattern(reversed);
  return reversed;
}

std::vector<std::string> end_variables(const ast::Pattern& pattern) {
  std::vector<std::string> names;
  for (const bool last : {true, false}) {
    if (const auto& v = end_node(pattern, last).variable) names.push_back(*v);
  }
  return names;
}

Names node_variables(const ast::Pattern& pattern) {
  Names names;
  for (const pm::PatternElement& element : pattern.elements) {
    const auto* node = std::get_if<pm::NodePattern>(&element);
    if (node != nullptr && node->variable) names.insert(*node->variable);
  }
  return names;
}

std::size_t shared_count(const Names& a, const Names& b) {
  return static_cast<std::size_t>(std::ranges::count_if(a, [&b](const std::string& name) { return b.contains(name); }));
}

// `left` and `right` as one path through the node variable that both have at an end, and that
// variable. Patterns sharing a second node stay apart: joined, they would make a cycle that the
// walk closes by expanding a middle node, where a row join starts the second pattern with both
// its ends bound.
std::optional<std::pair<ast::Pattern, std::string>> joined_path(const ast::Pattern& left, const ast::Pattern& right) {
  if (!joinable(left) || !joinable(right)) return std::nullopt;
  if (shared_count(node_variables(left), node_variables(right)) != 1) return std::nullopt;
  const std::vector<std::string> theirs = end_variables(right);
  for (const std::string& shared : end_variables(left)) {
    if (std::ranges::find(theirs, shared) == theirs.end()) continue;
    auto head = oriented(left, shared, true);
    auto tail = oriented(right, shared, false);
    if (!head || !tail) continue;
    auto node = merged_node(end_node(*head, true), end_node(*tail, false));
    if (!node) continue;
    head->elements.back() = std::move(*node);
    head->elements.insert(head->elements.end(), std::make_move_iterator(tail->elements.begin() + 1),
                          std::make_move_iterator(tail->elements.end()));
    return std::pair{std::move(*head), shared};
  }
  return std::nullopt;
}

// Joins pairs of the clause's patterns until no two meet at an end node.
void join_comma_patterns(ast::MatchClause& match) {
  if (match.patterns.size() < 2 || !match.path_assignments.empty()) return;
  bool joined = true;
  while (joined) {
    joined = false;
    for (std::size_t i = 0; i < match.patterns.size() && !joined; ++i) {
      for (std::size_t j = i + 1; j < match.patterns.size() && !joined; ++j) {
        auto path = joined_path(match.patterns[i], match.patterns[j]);
        if (!path) continue;
        match.patterns[i] = std::move(path->first);
        match.patterns.erase(match.patterns.begin() + static_cast<std::ptrdiff_t>(j));
        joined = true;
      }
    }
  }
}

Names relationship_variables(const ast::Pattern& pattern) {
  Names names;
  for (const pm::PatternElement& element : pattern.elements) {
    const auto* edge = std::get_if<pm::EdgePattern>(&element);
    if (edge != nullptr && edge->variable) names.insert(*edge->variable);
  }
  return names;
}

bool intersect(const Names& a, const Names& b) {
  return std::ranges::any_of(a, [&b](const std::string& name) { return b.contains(name); });
}

// Two MATCH clauses let one relationship serve both; a path does not, so the clauses join only
// where no relationship can match in both.
bool relationships_disjoint(const ast::Pattern& a, const ast::Pattern& b) {
  const auto types_a = detail::relationship_types(a.elements);
  const auto types_b = detail::relationship_types(b.elements);
  return types_a && types_b && !intersect(*types_a, *types_b) &&
         !intersect(relationship_variables(a), relationship_variables(b));
}

bool only_one_pattern(const ast::MatchClause& match) {
  return match.patterns.size() == 1 && match.path_assignments.empty() && !match.limit_hint &&
         !match.distinct_node_hint && !match.where_clause;
}

// A WITH or RETURN grouping by the bare `variable` with an aggregate beside it.
bool groups_by(const ast::Clause& clause, const std::string& variable) {
  const std::vector<ast::ReturnItem>* items = nullptr;
  if (const auto* with = std::get_if<ast::WithClause>(&clause.form)) items = &with->items;
  if (const auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) items = &ret->items;
  if (items == nullptr) return false;
  const bool by_variable = std::ranges::any_of(*items, [&](const ast::ReturnItem& item) {
    const auto* bare = std::get_if<ast::Expression::Variable>(&item.expression.kind);
    return bare != nullptr && bare->name == variable;
  });
  return by_variable && std::ranges::any_of(*items, [](const ast::ReturnItem& item) {
           return ast::is_aggregate_expression(item.expression);
         });
}

// Joins clauses[i + 1] into clauses[i] when both are plain MATCH clauses of one pattern that
// meet at an end node; true when it did.
bool join_next_clause(std::vector<ast::Clause>& clauses, std::size_t i) {
  auto* first = std::get_if<ast::MatchClause>(&clauses[i].form);
  auto* second = std::get_if<ast::MatchClause>(&clauses[i + 1].form);
  if (first == nullptr || second == nullptr || !only_one_pattern(*first) || !only_one_pattern(*second)) return false;
  if (!relationships_disjoint(first->patterns.front(), second->patterns.front())) return false;
  auto path = joined_path(first->patterns.front(), second->patterns.front());
  if (!path) return false;
  if (i + 2 < clauses.size() && groups_by(clauses[i + 2], path->second)) return false;
  first->patterns.front() = std::move(path->first);
  first->node_anchors.insert(first->node_anchors.end(), second->node_anchors.begin(), second->node_anchors.end());
  clauses.erase(clauses.begin() + static_cast<std::ptrdiff_t>(i + 1));
  return true;
}

}  // namespace

void pass_join_patterns_on_shared_nodes(ast::CypherQuery& query, const PlannerContext& /*context*/) {
  std::vector<ast::Clause>& clauses = query.clauses;
  for (ast::Clause& clause : clauses) {
    if (auto* match = std::get_if<ast::MatchClause>(&clause.form)) join_comma_patterns(*match);
  }
  for (std::size_t i = 0; i + 1 < clauses.size();) {
    if (!join_next_clause(clauses, i)) ++i;
  }
}

}  // namespace ombrel::graph::languages::cypher::planner
