/*
 * Turns two typed nodes filtered by a `contains` condition into a single SpatialJoin clause. The
 * nodes may stand in one MATCH with two patterns or in two MATCH clauses in a row, with a WHERE
 * allowed between them. The condition is split into the containment test and a remainder, the test
 * decides which node is container and which is probe, and the graph's spatial configuration must
 * support both roles. The clauses are edited only once the join has been built, and the remainder
 * goes with it so that no condition is lost.
 */
#include "ombrel/graph/languages/cypher/planner/fusion/spatial.hpp"

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/fusion_guards.hpp"

namespace ombrel::graph::languages::cypher::planner::fusion::spatial {

namespace {

namespace pm = core::pattern_matching;
using E = ast::Expression;
using P = ast::Predicate;

// The kind is tested before as_boolean, so a literal of another kind gives false without being
// read as a Boolean.
bool is_false_literal(const E& expr) {
  const auto* literal = std::get_if<E::Literal>(&expr.kind);
  return literal != nullptr && literal->value.is(datatypes::Kind::Boolean) && !literal->value.as_boolean();
}

// contains(c, p) or contains(c, centroid(p)) written as a bare condition.
std::optional<ContainsTest> contains_call(const P& predicate) {
  const auto* comparison = std::get_if<P::Comparison>(&predicate.kind);
  // The condition is recognised in the form `contains(c, p) <> false`, with the literal on the
  // right.
  if (comparison == nullptr || comparison->op != ast::ComparisonOp::NotEquals || !is_false_literal(comparison->right)) {
    return std::nullopt;
  }
  const E::FunctionCall* call = call_named(comparison->left, "contains");
  if (call == nullptr || call->args.size() != 2) return std::nullopt;
  const std::string* container = bare_variable(call->args[0]);
  const std::string* probe = bare_variable(call->args[1]);
  ast::SpatialProbeKind kind = ast::SpatialProbeKind::Location;
  // A one-argument centroid call replaces both the probe and the kind: `contains(c, centroid(p))`
  // gives probe p with Centroid, `contains(c, p)` gives p with Location.
  if (const E::FunctionCall* centroid = call_named(call->args[1], "centroid");
      centroid != nullptr && centroid->args.size() == 1) {
    probe = bare_variable(centroid->args[0]);
    kind = ast::SpatialProbeKind::Centroid;
  }
  if (container == nullptr || probe == nullptr || *container == *probe) return std::nullopt;
  return ContainsTest{*container, *probe, kind, std::nullopt};
}

}  // namespace

std::optional<TypedNode> extract_single_typed_node(const std::vector<pm::PatternElement>& elements,
                                                   const dir_graph::DirGraph& graph) {
  if (elements.size() != 1) return std::nullopt;
  const auto* node = std::get_if<pm::NodePattern>(&elements[0]);
  // TypedNode carries just the variable and the label, so a node with a property map is refused,
  // as its filter would be lost in the join.
  if (node == nullptr || !node->variable || !node->node_type || node->properties) return std::nullopt;
  if (multi_label_fuse_unsafe(graph, *node)) return std::nullopt;
  return TypedNode{*node->variable, *node->node_type};
}

// Finds the containment test and puts the other side of the AND in `remainder`. The left side is
// tried first, so with two tests the right one becomes the remainder. A side that already carries
// a remainder is not used: `(A AND B) AND contains(c, p)` yields the remainder `A AND B`, but
// `(contains(c, p) AND A) AND B` yields nothing.
std::optional<ContainsTest> extract_spatial_join_contains(const P& predicate) {
  const auto* both = std::get_if<P::And>(&predicate.kind);
  if (both == nullptr) return contains_call(predicate);
  if (auto left = extract_spatial_join_contains(*both->left); left && !left->remainder) {
    left->remainder = *both->right;
    return left;
  }
  if (auto right = extract_spatial_join_contains(*both->right); right && !right->remainder) {
    right->remainder = *both->left;
    return right;
  }
  return std::nullopt;
}

// `container` and `probe` are node labels here, not variables. The container needs a geometry; the
// probe needs a location for a Location test and a geometry for a Centroid test.
bool spatial_schema_ok(const dir_graph::DirGraph& graph, const std::string& container, const std::string& probe,
                       ast::SpatialProbeKind kind) {
  const schema::SpatialConfig* outer = graph.get_spatial_config(container);
  const schema::SpatialConfig* inner = graph.get_spatial_config(probe);
  if (outer == nullptr || inner == nullptr || !outer->geometry) return false;
  return kind == ast::SpatialProbeKind::Location ? inner->location.has_value() : inner->geometry.has_value();
}

}  // namespace ombrel::graph::languages::cypher::planner::fusion::spatial

namespace ombrel::graph::languages::cypher::planner {

namespace {

using namespace fusion::spatial;

// A MATCH without path variables or pushed hints, of `patterns` patterns.
const ast::MatchClause* bare_match(std::span<ast::Clause> clauses, std::size_t i, std::size_t patterns) {
  // The result points into the clause vector and must not be used after the vector is edited.
  const auto* match = fusion::clause_as<ast::MatchClause>(clauses, i);
  if (match == nullptr || match->patterns.size() != patterns || !match->path_assignments.empty() ||
      match->limit_hint || match->distinct_node_hint) {
    return nullptr;
  }
  return match;
}

// The join of `a` and `b` by `test`, roles taken from the test, if the schema allows it.
std::optional<ast::SpatialJoin> joined(const TypedNode& a, const TypedNode& b, ContainsTest test,
                                       const dir_graph::DirGraph& graph) {
  // Pattern order does not matter: for `MATCH (p:City), (c:Area) WHERE contains(c, p)` the
  // container is `b`. A test that names some other variable matches neither case. Nor do two
  // patterns with the same variable, since contains_call gives only tests of two different names.
  const TypedNode* container = test.container == a.variable && test.probe == b.variable   ? &a
                               : test.container == b.variable && test.probe == a.variable ? &b
                                                                                          : nullptr;
  if (container == nullptr) return std::nullopt;
  const TypedNode& probe = container == &a ? b : a;
  if (!spatial_schema_ok(graph, container->label, probe.label, test.kind)) return std::nullopt;
  return ast::SpatialJoin{container->variable, probe.variable,     container->label,
                          probe.label,         test.kind,          std::move(test.remainder)};
}

bool fuse_one_match(std::vector<ast::Clause>& clauses, std::size_t i, const dir_graph::DirGraph& graph) {
  const ast::MatchClause* match = bare_match(clauses, i, 2);
  const auto* where = fusion::clause_as<ast::WhereClause>(clauses, i + 1);
  if (match == nullptr || where == nullptr) return false;
  const auto a = extract_single_typed_node(match->patterns[0].elements, graph);
  const auto b = extract_single_typed_node(match->patterns[1].elements, graph);
  auto test = extract_spatial_join_contains(where->predicate);
  if (!a || !b || !test) return false;
  auto join = joined(*a, *b, std::move(*test), graph);
  if (!join) return false;
  // The WHERE can go because the join holds its containment test and its remainder. It sits after
  // i, so erasing it leaves position i in place for the join.
  clauses.erase(clauses.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  clauses[i].form = std::move(*join);
  return true;
}

// Joins two conditions that may each be absent: both give an AND in the order passed, one is
// returned as it is, and none gives an empty result.
std::optional<ast::Predicate> conjunction(std::optional<ast::Predicate> first, std::optional<ast::Predicate> second) {
  if (first && second) return ast::Predicate{ast::Predicate::And{{std::move(*first), std::move(*second)}}};
  return first ? std::move(first) : std::move(second);
}

// Handles MATCH, an optional WHERE, MATCH, WHERE, starting at i. The last WHERE is required, as
// the containment test is read from it.
void fuse_two_matches(std::vector<ast::Clause>& clauses, std::size_t i, const dir_graph::DirGraph& graph) {
  const ast::MatchClause* first = bare_match(clauses, i, 1);
  if (first == nullptr) return;
  const auto* middle = fusion::clause_as<ast::WhereClause>(clauses, i + 1);
  const std::size_t second_at = middle != nullptr ? i + 2 : i + 1;
  const ast::MatchClause* second = bare_match(clauses, second_at, 1);
  const auto* where = fusion::clause_as<ast::WhereClause>(clauses, second_at + 1);
  if (second == nullptr || where == nullptr) return;
  const auto a = extract_single_typed_node(first->patterns[0].elements, graph);
  const auto b = extract_single_typed_node(second->patterns[0].elements, graph);
  auto test = extract_spatial_join_contains(where->predicate);
  // This form takes only the centroid test; `contains(c, p)` on a location across two MATCH
  // clauses stays unfused.
  if (!a || !b || a->variable == b->variable || !test || test->kind != ast::SpatialProbeKind::Centroid) return;
  std::optional<ast::Predicate> before = middle != nullptr ? std::optional(middle->predicate) : std::nullopt;
  // The middle WHERE is erased too, so its condition moves into the remainder: `c.k > 1` there and
  // `p.m > 2` beside the test become `c.k > 1 AND p.m > 2`.
  test->remainder = conjunction(std::move(before), std::move(test->remainder));
  auto join = joined(*a, *b, std::move(*test), graph);
  if (!join) return;
  // Erases from i + 1 through the last WHERE: three clauses with a middle WHERE, two without. The
  // first MATCH stays as the slot the join overwrites.
  clauses.erase(clauses.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                clauses.begin() + static_cast<std::ptrdiff_t>(second_at) + 2);
  clauses[i].form = std::move(*join);
}

}  // namespace

void pass_fuse_spatial_join(ast::CypherQuery& query, const PlannerContext& context) {
  for (std::size_t i = 0; i < query.clauses.size(); ++i) {
    // The two forms cannot both fit one position, since the first needs a MATCH of two patterns
    // and the second a MATCH of one.
    if (!fuse_one_match(query.clauses, i, context.graph)) fuse_two_matches(query.clauses, i, context.graph);
  }
}

}  // namespace ombrel::graph::languages::cypher::planner
