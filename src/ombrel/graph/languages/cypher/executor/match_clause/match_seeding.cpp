/*
 * Works out which nodes are already fixed before a pattern is matched, and what a pattern or a
 * WHERE takes from a row. Both seeding functions gather names through Seeds, which copies the
 * row's nodes only when a first name is added, so an absent result tells the caller that the row
 * alone decides. The two may-read functions walk the syntax tree without evaluating it and answer
 * true for forms they don't take apart. The last function collects the relationships a match uses.
 */
#include "ombrel/graph/languages/cypher/executor/match_clause/match_seeding.hpp"

#include <algorithm>
#include <type_traits>

#include "common/overloaded.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {

namespace {

using common::Overloaded;
using core::pattern_matching::EdgeDirection;
using core::pattern_matching::EdgePattern;
using core::pattern_matching::NodePattern;
using core::pattern_matching::PatternElement;
using datatypes::Kind;
using datatypes::Value;
using Expr = ast::Expression;
using Pred = ast::Predicate;

// The result being built: absent until the first name is added, then the row's nodes and more.
struct Seeds {
  // Held by reference, so the row's bindings must outlive the Seeds.
  const NodeBindings& row_nodes;
  std::optional<NodeBindings> result;

  // Adds `name` unless the row binds it as a node or it is added already.
  void add(const std::string& name, std::uint32_t node) {
    // The row is asked separately because its names are not in `result` until the first addition
    // has copied them.
    if (row_nodes.get(name) != nullptr) return;
    if (result.has_value() && result->get(name) != nullptr) return;
    if (!result.has_value()) result = row_nodes;
    result->insert(name, node);
  }
};

// A projected value of another kind, such as Null or an integer, gives none, so its name is left
// unseeded here.
std::optional<std::uint32_t> projected_node(const ResultRow& row, std::string_view name) {
  const Value* value = row.projected.get(name);
  if (value == nullptr) return std::nullopt;
  if (value->is(Kind::Node)) return reachable_index(value->as_node());
  if (value->is(Kind::NodeRef)) return value->as_node_ref();
  return std::nullopt;
}

// The stored start and end node of the relationship the row binds under `name`.
std::optional<std::pair<std::uint32_t, std::uint32_t>> relationship_ends(const ResultRow& row, std::string_view name) {
  // A relationship binding is preferred; the projected value is read only when there is no binding
  // of that name.
  if (const EdgeBinding* bound = row.relationships.get(name)) return std::pair{bound->source, bound->target};
  const Value* value = row.projected.get(name);
  if (value == nullptr || !value->is(Kind::Relationship)) return std::nullopt;
  return std::pair{value->as_relationship().start_id, value->as_relationship().end_id};
}

// Does nothing past the end of the pattern, on a relationship, or on an unnamed node, so callers
// need not check the neighbour first.
void seed_element(std::span<const PatternElement> elements, std::size_t position, std::uint32_t node, Seeds& seeds) {
  if (position >= elements.size()) return;
  const auto* pattern = std::get_if<NodePattern>(&elements[position]);
  if (pattern != nullptr && pattern->variable.has_value()) seeds.add(*pattern->variable, node);
}

// `position` must hold a relationship, as std::get throws otherwise.
void seed_from_relationship(std::span<const PatternElement> elements, std::size_t position, const ResultRow& row,
                            Seeds& seeds) {
  const auto& edge = std::get<EdgePattern>(elements[position]);
  // A variable-length variable stands for a run of relationships and an undirected one does not
  // tell which side is the start, so neither fixes its neighbours.
  if (!edge.variable.has_value() || edge.var_length.has_value() || edge.direction == EdgeDirection::Both) return;
  const auto ends = relationship_ends(row, *edge.variable);
  if (!ends.has_value()) return;
  // For a relationship stored from 3 to 7, `(a)-[r]->(b)` gives a = 3 and b = 7, while
  // `(a)<-[r]-(b)` gives a = 7 and b = 3.
  const auto [before, after] = edge.direction == EdgeDirection::Outgoing ? *ends : std::pair{ends->second, ends->first};
  // Position 0 has no node before it and subtracting 1 would wrap around; the far end needs no
  // guard, since seed_element checks it.
  if (position > 0) seed_element(elements, position - 1, before, seeds);
  seed_element(elements, position + 1, after, seeds);
}

bool any_may_read(std::span<const Expr> exprs, std::string_view name) {
  return std::any_of(exprs.begin(), exprs.end(), [&](const Expr& e) { return expression_may_read_var(e, name); });
}

bool either_may_read(const Expr::Operands& operands, std::string_view name) {
  return expression_may_read_var(*operands.left, name) || expression_may_read_var(*operands.right, name);
}

bool either_may_read(const Pred::Operands& operands, std::string_view name) {
  return predicate_may_read_var(*operands.left, name) || predicate_may_read_var(*operands.right, name);
}

}  // namespace

// Projected nodes go in first and relationship endpoints second. As Seeds keeps the first value of
// a name, a projected node wins over an endpoint that would give the same name another node.
std::optional<NodeBindings> seed_prebound_pattern_vars(std::span<const PatternElement> elements, const ResultRow& row) {
  Seeds seeds{row.nodes, std::nullopt};
  for (const PatternElement& element : elements) {
    const auto* node = std::get_if<NodePattern>(&element);
    if (node == nullptr || !node->variable.has_value() || row.nodes.get(*node->variable) != nullptr) continue;
    if (const auto found = projected_node(row, *node->variable)) seeds.add(*node->variable, *found);
  }
  for (std::size_t position = 0; position < elements.size(); ++position) {
    if (std::holds_alternative<EdgePattern>(elements[position])) seed_from_relationship(elements, position, row, seeds);
  }
  // The explicit move is needed because a member of a local is not moved implicitly on return;
  // without it the bindings would be copied.
  return std::move(seeds.result);
}

std::optional<NodeBindings> seed_clause_node_anchors(std::span<const std::pair<std::string, std::uint32_t>> anchors,
                                                     const NodeBindings& row_nodes) {
  if (anchors.empty()) return std::nullopt;
  Seeds seeds{row_nodes, std::nullopt};
  if (row_nodes.entries.empty()) seeds.result.emplace();
  // With a row binding a = 1 and anchors a = 5, b = 7, b = 9, the result is a = 1, b = 7: the row
  // keeps a, and the second b finds the name taken.
  for (const auto& [name, node] : anchors) seeds.add(name, node);
  return std::move(seeds.result);
}

// For `a.age + 1` and the name `a`, the sum goes to either_may_read, whose left operand is a
// property access on `a`, so the answer is true.
bool expression_may_read_var(const Expr& expr, std::string_view name) {
  return std::visit(Overloaded{[&](const Expr::PropertyAccess& e) { return e.variable == name; },
                               [&](const Expr::Variable& e) { return e.name == name; },
                               [](const Expr::Literal&) { return false; },
                               [](const Expr::Star&) { return false; },
                               [](const Expr::Parameter&) { return false; },
                               [&](const Expr::FunctionCall& e) { return any_may_read(e.args, name); },
                               [&](const Expr::ListLiteral& e) { return any_may_read(e.items, name); },
                               [&](const Expr::Negate& e) { return expression_may_read_var(*e.operand, name); },
                               [&](const auto& e) {
                                 // The arithmetic forms and concatenation share their operands' base.
                                 if constexpr (std::is_base_of_v<Expr::Operands, std::decay_t<decltype(e)>>) {
                                   return either_may_read(e, name);
                                 } else {
                                   // A form not listed counts as reading the variable, so a caller
                                   // is never told that a value is independent of it when that is
                                   // unknown.
                                   return true;
                                 }
                               }},
                    expr.kind);
}

// There is no catch-all here, so a predicate kind that none of these accepts fails to compile
// rather than getting a silent answer.
bool predicate_may_read_var(const Pred& predicate, std::string_view name) {
  return std::visit(
      Overloaded{[&](const Pred::Operands& p) { return either_may_read(p, name); },
                 [&](const Pred::Not& p) { return predicate_may_read_var(*p.operand, name); },
                 [&](const Pred::IsNull& p) { return expression_may_read_var(p.operand, name); },
                 [&](const Pred::IsNotNull& p) { return expression_may_read_var(p.operand, name); },
                 [&](const Pred::InLiteralSet& p) { return expression_may_read_var(p.expr, name); },
                 [&](const Pred::In& p) { return expression_may_read_var(p.expr, name) || any_may_read(p.list, name); },
                 [](const Pred::Exists&) { return true; },
                 [&](const Pred::LabelCheck& p) { return p.variable == name; },
                 [&](const Pred::Comparison& p) {
                   return expression_may_read_var(p.left, name) || expression_may_read_var(p.right, name);
                 },
                 [&](const Pred::StringTest& p) {
                   return expression_may_read_var(p.expr, name) || expression_may_read_var(p.pattern, name);
                 },
                 [&](const Pred::InExpression& p) {
                   return expression_may_read_var(p.expr, name) || expression_may_read_var(p.list_expr, name);
                 }},
      predicate.kind);
}

// `out` is not cleared, so calls can accumulate over several matches. With `out` = [4], path hops
// 4 and 9, and a bound run over 9 and 2, it ends as [4, 9, 2]. Each append searches `out`
// linearly, so the cost grows with the square of its length.
void match_edge_indices(const core::pattern_matching::PatternMatch& match, std::vector<std::uint32_t>& out) {
  const auto append = [&out](std::uint32_t edge) {
    if (std::find(out.begin(), out.end(), edge) == out.end()) out.push_back(edge);
  };
  if (match.path.has_value()) {
    for (const auto& hop : match.path->hops) append(hop.edge);
  }
  namespace binding = core::pattern_matching::binding;
  for (const auto& [name, bound] : match.bindings) {
    if (const auto* edge = std::get_if<binding::Edge>(&bound)) append(edge->edge);
    if (const auto* run = std::get_if<binding::VarPath>(&bound)) {
      for (const auto& step : run->steps) append(step.edge);
    }
  }
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
