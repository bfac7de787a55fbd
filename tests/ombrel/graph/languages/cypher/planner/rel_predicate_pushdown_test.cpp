/*
 * Checks which parts of a WHERE are compiled into the filter of a relationship element and which
 * remain in the WHERE. The queries run with extract_pushable_rel_predicates as the sole enabled
 * pass. Helpers build the expected predicates and render them in the layout of
 * testing::rendered_edge_filters, so both sides are compared as text. The tests look at the filter
 * and at the remaining WHERE together, because a condition lost from both would drop a restriction
 * from the query.
 */
#include "ombrel/graph/languages/cypher/planner/rel_predicate_pushdown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/planner/planned_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

using datatypes::Value;
namespace pm = core::pattern_matching;
namespace rel = core::pattern_matching::rel;
using pm::PropOp;
using pm::RelEdgePredicate;

// One test with the property on the left; a comparison written the other way round is expected in
// its mirrored form.
RelEdgePredicate prop(const char* name, PropOp op, Value value) { return rel::Property{name, op, std::move(value)}; }

// A type test as a list of interned names in the order given. Equality with a single type has the
// same form, with a list of one.
RelEdgePredicate types(std::initializer_list<const char*> names) {
  rel::TypeIn in;
  for (const char* name : names) in.types.push_back(storage::InternedKey::from_name(name));
  return in;
}

// The expected edge filters as testing::rendered_edge_filters renders them.
std::string filters(std::vector<std::pair<std::string, pm::RelEdgeFilter>> expected) {
  // The layout, variable then filter joined by "; ", must stay equal to that of rendered_elements,
  // since whole strings are compared. An empty list gives "", the same text as a query without
  // edge filters.
  std::string out;
  for (const auto& [variable, filter] : expected) {
    if (!out.empty()) out += "; ";
    out += variable + " " + pm::debug_string(filter);
  }
  return out;
}

// Anchors the filter on the source, as the table cases with a filter expect; the target-anchored
// case builds its filter directly.
pm::RelEdgeFilter source(RelEdgePredicate p) { return {std::move(p), pm::AnchorSide::Source}; }

TEST(RelPushdown, Table) {
  struct Case {
    const char* name;
    std::string text;
    // The rendered edge filters, or "" when nothing may be compiled.
    std::string filters;
    std::string where;  // "" when the WHERE clause is gone
  };
  const Value w1 = Value::int64(1);
  // An AND is split: each part moves to the relationship it tests or stays behind. An OR moves
  // whole or not at all, so r.w > 1 OR a.x = 2 stays because a is a node. A literal on the left is
  // mirrored, so 5 < r.w becomes w > 5. Comparisons with null or with an unbound parameter stay,
  // as does a test on an r that names two edges.
  const std::vector<Case> cases = {
      {"a relationship test beside a node test", "MATCH (a)-[r:KNOWS]->(b) WHERE r.since > 2000 AND a.name = 'x' RETURN a",
       filters({{"r", source(prop("since", PropOp::Gt, Value::int64(2000)))}}), "a.name = 'x'"},
      {"a WHERE compiled entirely", "MATCH (a)-[r]->(b) WHERE r.since > 2000 RETURN a",
       filters({{"r", source(prop("since", PropOp::Gt, Value::int64(2000)))}}), ""},
      {"type IN a list", "MATCH (a)-[r]->(b) WHERE type(r) IN ['A', 'B'] RETURN a",
       filters({{"r", source(types({"A", "B"}))}}), ""},
      {"type not equal", "MATCH (a)-[r]->(b) WHERE type(r) <> 'A' RETURN a",
       filters({{"r", source(rel::Not{types({"A"})})}}), ""},
      {"type ordered stays", "MATCH (a)-[r]->(b) WHERE type(r) > 'A' RETURN a", "", "type(r) > 'A'"},
      {"a null literal stays", "MATCH (a)-[r]->(b) WHERE r.w = null RETURN a", "", "r.w = null"},
      {"an absent parameter stays", "MATCH (a)-[r]->(b) WHERE r.w = $p RETURN a", "", "r.w = $p"},
      {"an OR of two tests", "MATCH (a)-[r]->(b) WHERE r.w > 1 OR r.x = 2 RETURN a",
       filters({{"r", source(rel::Or{{prop("w", PropOp::Gt, w1), prop("x", PropOp::Eq, Value::int64(2))}})}}), ""},
      {"an OR with a node test stays whole", "MATCH (a)-[r]->(b) WHERE r.w > 1 OR a.x = 2 RETURN a", "",
       "r.w > 1 OR a.x = 2"},
      {"NOT", "MATCH (a)-[r]->(b) WHERE NOT r.w > 1 RETURN a",
       filters({{"r", source(rel::Not{prop("w", PropOp::Gt, w1)})}}), ""},
      {"a property on the right", "MATCH (a)-[r]->(b) WHERE 5 < r.w RETURN a",
       filters({{"r", source(prop("w", PropOp::Gt, Value::int64(5)))}}), ""},
      {"a regex stays", "MATCH (a)-[r]->(b) WHERE r.name =~ 'a.*' RETURN a", "", "r.name =~ 'a.*'"},
      {"an empty prefix stays", "MATCH (a)-[r]->(b) WHERE r.name STARTS WITH '' RETURN a", "",
       "r.name STARTS WITH ''"},
      {"a text test", "MATCH (a)-[r]->(b) WHERE r.name CONTAINS 'x' RETURN a",
       filters({{"r", source(prop("name", PropOp::Contains, Value::string("x")))}}), ""},
      {"the peer is the node after", "MATCH (a)-[r]-(b) WHERE b = startNode(r) RETURN a",
       filters({{"r", source(rel::StartNodeIsPeer{})}}), ""},
      {"the end node compared with another variable stays", "MATCH (a)-[r]->(b) WHERE endNode(r) = a RETURN a", "",
       "endNode(r) = a"},
      {"two relationships of one WHERE", "MATCH (a)-[r]->(b), (b)-[s]->(c) WHERE r.w = 1 AND s.w = 2 RETURN a",
       filters({{"r", source(prop("w", PropOp::Eq, w1))}, {"s", source(prop("w", PropOp::Eq, Value::int64(2)))}}),
       ""},
      {"OPTIONAL MATCH is untouched", "OPTIONAL MATCH (a)-[r]->(b) WHERE r.w = 1 RETURN a", "", "r.w = 1"},
      {"a variable length is untouched", "MATCH (a)-[r*1..3]->(b) WHERE r.w = 1 RETURN a", "", "r.w = 1"},
      {"a WHERE not directly after the MATCH", "MATCH (a)-[r]->(b) WITH a, r WHERE r.w = 1 RETURN a", "", ""},
      {"a written WHERE true = true is removed", "MATCH (a) WHERE true = true RETURN a", "", ""},
      {"a relationship variable on two edges is left alone", "MATCH (a)-[r]->(b), (c)-[r]->(d) WHERE r.w = 1 RETURN a",
       "", "r.w = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With other passes enabled, a node test such as a.name = 'x' could move into the pattern, and
    // the remaining WHERE would no longer show what this pass leaves.
    const ast::CypherQuery query = testing::planned_with_only(c.text, {"extract_pushable_rel_predicates"});
    EXPECT_EQ(testing::rendered_edge_filters(query), c.filters);
    // The expected condition is parsed and rendered as well, so the table can hold plain Cypher
    // instead of debug text. An empty string stays empty, which matches a query with no WHERE
    // left.
    EXPECT_EQ(testing::rendered_first_where(query), testing::rendered_where_text(c.where));
  }
}

// $p and $t are resolved while planning, so the filter holds 3 and KNOWS themselves. $n is bound,
// but to null, and r.x = $n stays in the WHERE as a comparison with a literal null does.
TEST(RelPushdown, ParametersAreCopiedIntoTheFilter) {
  const QueryParams params = {{"p", Value::int64(3)}, {"t", Value::string("KNOWS")}, {"n", Value::null()}};
  const ast::CypherQuery query = testing::planned_with_only(
      "MATCH (a)-[r]->(b) WHERE r.w >= $p AND type(r) = $t AND r.x = $n RETURN a", {"extract_pushable_rel_predicates"},
      params);
  // The two parts that test r are joined in one And, in the order they were written.
  EXPECT_EQ(testing::rendered_edge_filters(query),
            filters({{"r", source(rel::And{{prop("w", PropOp::Ge, Value::int64(3)), types({"KNOWS"})}})}}));
  EXPECT_EQ(testing::rendered_first_where(query), testing::rendered_where_text("r.x = $n"));
}

// The matcher reads the peer as the node opposite the anchor: a peer taken from the node before
// the relationship needs the filter anchored on the target, or the test would name the
// anonymous node after it and drop every row.
TEST(RelPushdown, PeerBeforeTheRelationshipIsAnchoredOnTheTarget) {
  // Here the function stands on the left, unlike b = startNode(r) in the table, and the predicate
  // is StartNodeIsPeer in both. What differs is the side: a comes before the relationship, so the
  // anchor is the target and the node opposite it is a.
  const ast::CypherQuery query = testing::planned_with_only("MATCH (a)-[r]->() WHERE startNode(r) = a RETURN a",
                                                            {"extract_pushable_rel_predicates"});
  EXPECT_EQ(testing::rendered_edge_filters(query),
            filters({{"r", {rel::StartNodeIsPeer{}, pm::AnchorSide::Target}}}));
  // The comparison was the whole condition, so the WHERE clause goes away with it.
  EXPECT_EQ(testing::rendered_first_where(query), "");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
