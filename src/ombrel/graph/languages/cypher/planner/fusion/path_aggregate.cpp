// MATCH of one path of fixed hops, an optional WHERE telling nodes apart, and a RETURN of
// counts, or of plain folds of node properties, grouped by an end node: FusedPathAggregate.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/planner/fusion/aggregate.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/fusion_guards.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

namespace pm = core::pattern_matching;
using E = ast::Expression;
using P = ast::Predicate;
using NameSet = fusion::aggregate::NameSet;

// Two hops and more: a single hop is the one-relationship fusion's.
constexpr std::size_t kShortestPath = 5;
constexpr std::size_t kLongestPath = 9;

bool is_walkable_node(const pm::NodePattern& node, bool tested, const dir_graph::DirGraph& graph) {
  if (!node.label_params.empty() || fusion::multi_label_fuse_unsafe(graph, node)) return false;
  return tested || !node.properties;
}

bool is_walkable_hop(const pm::PatternElement& element) {
  if (!fusion::is_plain_hop(element)) return false;
  return std::get<pm::EdgePattern>(element).type_params.empty();
}

// The node variables of the path; none when a relationship variable repeats or names a node.
std::optional<NameSet> node_variables(const std::vector<pm::PatternElement>& elements) {
  NameSet nodes;
  NameSet relationships;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto& variable = fusion::element_variable(elements[i]);
    if (!variable) continue;
    if (i % 2 == 0) {
      nodes.insert(*variable);
    } else if (!relationships.insert(*variable).second) {
      return std::nullopt;
    }
  }
  for (const std::string& name : relationships) {
    if (nodes.contains(name)) return std::nullopt;
  }
  return nodes;
}

// A path of two to four plain hops whose group variable `group` is on an end node; the node the
// walk starts from alone may test properties: the group node for counts, the first node when
// values are folded, which are walked in the pattern's order. Node variables may repeat,
// relationship variables may not.
bool is_walkable_path(const ast::MatchClause& match, const std::string& group, bool folds_values,
                      const dir_graph::DirGraph& graph) {
  if (match.patterns.size() != 1 || !match.path_assignments.empty() || match.where_clause) return false;
  // The walk starts from every candidate of its first node, not from a node bound beforehand.
  if (!match.node_anchors.empty()) return false;
  const auto& elements = match.patterns[0].elements;
  if (elements.size() < kShortestPath || elements.size() > kLongestPath || elements.size() % 2 == 0) return false;
  const bool group_first = fusion::element_variable(elements.front()) == group;
  if (!group_first && fusion::element_variable(elements.back()) != group) return false;
  const std::size_t tested = group_first || folds_values ? 0 : elements.size() - 1;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i % 2 == 1) {
      if (!is_walkable_hop(elements[i])) return false;
      continue;
    }
    const auto* node = std::get_if<pm::NodePattern>(&elements[i]);
    if (node == nullptr || !is_walkable_node(*node, i == tested, graph)) return false;
  }
  return true;
}

// Whether the predicate is `a <> b` of two node variables, or such tests joined by AND.
bool tells_nodes_apart(const P& predicate, const NameSet& nodes) {
  if (const auto* both = std::get_if<P::And>(&predicate.kind)) {
    return tells_nodes_apart(*both->left, nodes) && tells_nodes_apart(*both->right, nodes);
  }
  const auto* comparison = std::get_if<P::Comparison>(&predicate.kind);
  if (comparison == nullptr || comparison->op != ast::ComparisonOp::NotEquals) return false;
  const std::string* left = fusion::bare_variable(comparison->left);
  const std::string* right = fusion::bare_variable(comparison->right);
  return left != nullptr && right != nullptr && nodes.contains(*left) && nodes.contains(*right);
}

// count(*), or count(v) with or without DISTINCT of a node variable: a node bound by a match
// is never null, so count(v) counts the paths.
bool is_path_count(const E& expr, const NameSet& nodes) {
  const E::FunctionCall* call = fusion::call_named(expr, "count");
  if (call == nullptr || call->args.size() != 1) return false;
  if (fusion::is_star(call->args[0])) return !call->distinct;
  const std::string* name = fusion::bare_variable(call->args[0]);
  return name != nullptr && nodes.contains(*name);
}

// count, sum, avg, min or max, without DISTINCT, of one property of a node variable.
bool is_value_fold(const E& expr, const NameSet& nodes) {
  const auto* call = std::get_if<E::FunctionCall>(&expr.kind);
  if (call == nullptr || call->distinct || call->args.size() != 1) return false;
  constexpr std::array<std::string_view, 5> kFolds = {"count", "sum", "avg", "min", "max"};
  if (std::ranges::find(kFolds, call->name) == kFolds.end()) return false;
  const auto* access = std::get_if<E::PropertyAccess>(&call->args.front().kind);
  return access != nullptr && nodes.contains(access->variable);
}

// The group variable of a RETURN whose aggregates count paths or fold node properties, and
// whether one folds; its keys each read one node variable, as the node or one of its
// properties. None for any other RETURN, and for folds beside a count of distinct nodes.
struct Grouping {
  std::string variable;
  bool folds_values = false;
};

std::optional<Grouping> grouping_of(const ast::ReturnClause& ret, const NameSet& nodes) {
  if (ret.distinct || ret.having) return std::nullopt;
  std::optional<std::string> group;
  bool counts = false;
  bool folds = false;
  bool distinct = false;
  for (const ast::ReturnItem& item : ret.items) {
    if (fusion::is_aggregate_item(item)) {
      if (is_path_count(item.expression, nodes)) {
        counts = true;
        distinct = distinct || fusion::call_named(item.expression, "count")->distinct;
        continue;
      }
      if (!is_value_fold(item.expression, nodes)) return std::nullopt;
      folds = true;
      continue;
    }
    const std::string* name = fusion::bare_variable(item.expression);
    if (const auto* access = std::get_if<E::PropertyAccess>(&item.expression.kind)) name = &access->variable;
    if (name == nullptr || (group && *group != *name)) return std::nullopt;
    group = *name;
  }
  if ((!counts && !folds) || !group || (folds && distinct)) return std::nullopt;
  return Grouping{*group, folds};
}

void fuse_path_aggregate(std::vector<ast::Clause>& clauses, const dir_graph::DirGraph& graph) {
  const auto* match = fusion::clause_as<ast::MatchClause>(clauses, 0);
  if (match == nullptr || match->patterns.size() != 1) return;
  const auto* where = fusion::clause_as<ast::WhereClause>(clauses, 1);
  const auto* ret = fusion::clause_as<ast::ReturnClause>(clauses, where != nullptr ? 2 : 1);
  const std::optional<NameSet> nodes = node_variables(match->patterns[0].elements);
  if (ret == nullptr || !nodes) return;
  const std::optional<Grouping> group = grouping_of(*ret, *nodes);
  if (!group || !is_walkable_path(*match, group->variable, group->folds_values, graph)) return;
  if (where != nullptr && !tells_nodes_apart(where->predicate, *nodes)) return;
  ast::FusedPathAggregate fused{*match, where != nullptr ? std::optional(*where) : std::nullopt, *ret};
  clauses.erase(clauses.begin(), clauses.begin() + (where != nullptr ? 3 : 2));
  clauses.insert(clauses.begin(), ast::Clause{std::move(fused)});
}

}  // namespace

void pass_fuse_path_aggregate(ast::CypherQuery& query, const PlannerContext& context) {
  fuse_path_aggregate(query.clauses, context.graph);
}

}  // namespace ombrel::graph::languages::cypher::planner
