/*
 * Checks how equality tests on elementId(n) become node anchors, pairs of a variable and a slot
 * number stored on the MATCH. The tests parse a query and call pass_anchor_element_id directly,
 * outside the pipeline, then read node_anchors back from the clause. They rely on the parsed
 * layout, in which the MATCH is clause 0 and its WHERE is a separate clause 1.
 * slot_from_expression, which reads a slot number from a literal or a parameter, is also tested by
 * itself.
 */
#include "ombrel/graph/languages/cypher/planner/node_anchor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

using datatypes::Value;
using Anchors = std::vector<NodeAnchor>;

// The result refers into `query`, which must outlive it. MATCH and OPTIONAL MATCH are separate
// alternatives of the variant, so both are tried; with another clause kind std::get throws, which
// fails the test.
const ast::MatchClause& match_at(const ast::CypherQuery& query, std::size_t index) {
  const ast::Clause& clause = query.clauses.at(index);
  if (const auto* optional = std::get_if<ast::OptionalMatchClause>(&clause.form)) return *optional;
  return std::get<ast::MatchClause>(clause.form);
}

TEST(NodeAnchors, Table) {
  struct Case {
    std::string text;
    QueryParams params;
    // Compared as a vector, so the order counts; empty when no anchor may be made.
    Anchors anchors;
  };
  const QueryParams none;
  const auto p = [](Value value) { return QueryParams{{"p", std::move(value)}}; };
  // An anchor slot must fit 32 bits: 4294967295 is taken, 4294967296 is not. A string may hold
  // digits after one optional plus, so '+7' gives 7 while ' 7', '7a', '+' and '' give nothing. In
  // an AND the first id of a variable wins, so '1' AND '2' anchors n at 1. A test below OR or NOT
  // anchors nothing, because a matching row need not satisfy it.
  const std::vector<Case> cases = {
      {"MATCH (n) WHERE elementId(n) = '42' RETURN n", none, {{"n", 42}}},
      {"MATCH (n) WHERE elementId(n) = 42 RETURN n", none, {{"n", 42}}},
      {"MATCH (n) WHERE ELEMENTID(n) = '42' RETURN n", none, {{"n", 42}}},
      {"MATCH (n) WHERE '42' = elementId(n) RETURN n", none, {{"n", 42}}},
      {"MATCH (n) WHERE elementId(n) = '+7' RETURN n", none, {{"n", 7}}},
      {"MATCH (n) WHERE elementId(n) = '0' RETURN n", none, {{"n", 0}}},
      {"MATCH (n) WHERE elementId(n) = '4294967295' RETURN n", none, {{"n", 4294967295u}}},
      {"MATCH (n) WHERE elementId(n) = $p RETURN n", p(Value::string("7")), {{"n", 7}}},
      {"MATCH (n) WHERE elementId(n) = $p RETURN n", p(Value::int64(8)), {{"n", 8}}},
      {"MATCH (n) WHERE elementId(n) = $p RETURN n", none, {}},
      {"MATCH (n) WHERE elementId(n) = $p RETURN n", p(Value::string("-1")), {}},
      {"MATCH (n) WHERE elementId(n) = $p RETURN n", p(Value::string("7a")), {}},
      {"MATCH (n) WHERE elementId(n) = $p RETURN n", p(Value::string("")), {}},
      {"MATCH (n) WHERE elementId(n) = $p RETURN n", p(Value::string("+")), {}},
      {"MATCH (n) WHERE elementId(n) = $p RETURN n", p(Value::float64(3.0)), {}},
      {"MATCH (n) WHERE elementId(n) = $p RETURN n", p(Value::int64(-3)), {}},
      {"MATCH (n) WHERE elementId(n) = ' 7' RETURN n", none, {}},
      {"MATCH (n) WHERE elementId(n) = '4294967296' RETURN n", none, {}},
      {"MATCH (n) WHERE elementId(n) = '18446744073709551616' RETURN n", none, {}},
      {"MATCH (n) WHERE elementId(n) = '1' AND elementId(n) = '2' RETURN n", none, {{"n", 1}}},
      {"MATCH (n), (m) WHERE elementId(n) = '1' AND n.x = 3 AND elementId(m) = '2' RETURN n", none,
       {{"n", 1}, {"m", 2}}},
      {"MATCH (n), (m) WHERE elementId(n) = '1' OR elementId(m) = '2' RETURN n", none, {}},
      {"MATCH (n) WHERE NOT elementId(n) = '1' RETURN n", none, {}},
      {"MATCH (n) WHERE elementId(n) <> '1' RETURN n", none, {}},
      {"MATCH (n) WHERE id(n) = 5 RETURN n", none, {}},
      {"MATCH (n)-[r]->(m) WHERE elementId(r) = '3' RETURN n", none, {}},
      {"MATCH (n) WHERE elementId(x) = '3' RETURN n", none, {}},
      {"MATCH (n) WHERE elementId(n.ref) = '3' RETURN n", none, {}},
      {"OPTIONAL MATCH (n) WHERE elementId(n) = '9' RETURN n", none, {{"n", 9}}},
      {"MATCH (n) RETURN n", none, {}},
  };
  // The graph has no nodes, so the expected anchors come from the text and the parameters alone;
  // slot 42 need not exist.
  const dir_graph::DirGraph graph;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ast::CypherQuery query = testing::parsed_query(c.text);
    // Rendered before the call because the pass edits the query in place. Clause 1 is the WHERE,
    // or the RETURN in the case without a WHERE.
    const std::string where_before = ast::debug_string(query.clauses.at(1));
    pass_anchor_element_id(query, PlannerContext{graph, c.params, DisabledPasses{}});
    EXPECT_EQ(match_at(query, 0).node_anchors, c.anchors);
    // An anchor can be weaker than the predicate: for '1' AND '2' it names slot 1, and the WHERE
    // that stays is what rejects that node.
    EXPECT_EQ(ast::debug_string(query.clauses.at(1)), where_before) << "the WHERE still filters";
  }
}

// Found anchors replace the old list as a whole, so {n, 1} becomes {m, 5} and not a merged list.
// Finding none leaves the old list as it was.
TEST(NodeAnchors, NewAnchorsReplaceOldOnesAndNoneKeepThem) {
  const dir_graph::DirGraph graph;
  const QueryParams params;
  ast::CypherQuery anchored = testing::parsed_query("MATCH (n), (m) WHERE elementId(m) = '5' RETURN n");
  auto& match = std::get<ast::MatchClause>(anchored.clauses.at(0).form);
  match.node_anchors = {{"n", 1}};
  pass_anchor_element_id(anchored, PlannerContext{graph, params, DisabledPasses{}});
  EXPECT_EQ(match.node_anchors, (Anchors{{"m", 5}}));

  ast::CypherQuery kept = testing::parsed_query("MATCH (n) WHERE n.x = 1 RETURN n");
  auto& unanchored = std::get<ast::MatchClause>(kept.clauses.at(0).form);
  // Seeded by hand, since with an empty list a pass that clears it would look the same as one that
  // leaves it alone.
  unanchored.node_anchors = {{"n", 1}};
  pass_anchor_element_id(kept, PlannerContext{graph, params, DisabledPasses{}});
  EXPECT_EQ(unanchored.node_anchors, (Anchors{{"n", 1}}));
}

TEST(NodeAnchors, OwnWhereComesBeforeTheFollowingOne) {
  // A MATCH holding a WHERE of its own (as pushdown leaves it) followed by a WHERE clause.
  ast::CypherQuery query = testing::parsed_query("MATCH (n) WHERE elementId(n) = '2' RETURN n");
  // Gives the MATCH a condition with slot 1 while the clause after it says slot 2. The expected
  // anchor 1 shows that the MATCH's own condition is read first.
  std::get<ast::MatchClause>(query.clauses.at(0).form).where_clause =
      std::get<ast::WhereClause>(testing::parsed_query("MATCH (n) WHERE elementId(n) = '1' RETURN n").clauses.at(1).form);
  const dir_graph::DirGraph graph;
  const QueryParams params;
  pass_anchor_element_id(query, PlannerContext{graph, params, DisabledPasses{}});
  EXPECT_EQ(match_at(query, 0).node_anchors, (Anchors{{"n", 1}}));
}

// The range here is wider than that of an anchor: 18446744073709551615, the largest 64-bit value,
// is returned although the anchor table stops at 4294967295. Leading zeros are read as decimal, so
// '0042' is 42.
TEST(NodeAnchors, SlotFromExpression) {
  const QueryParams params = {{"big", Value::string("18446744073709551615")}, {"t", Value::boolean(true)}};
  const auto slot_of = [&](const char* text) {
    const ast::CypherQuery query = testing::parsed_query(std::string("RETURN ") + text + " AS v");
    return slot_from_expression(std::get<ast::ReturnClause>(query.clauses.at(0).form).items.at(0).expression, params);
  };
  EXPECT_EQ(slot_of("$big"), 18446744073709551615u);
  EXPECT_EQ(slot_of("'0042'"), 42u);
  EXPECT_EQ(slot_of("$t"), std::nullopt);
  EXPECT_EQ(slot_of("'++1'"), std::nullopt);
  EXPECT_EQ(slot_of("null"), std::nullopt);
  EXPECT_EQ(slot_of("1 + 2"), std::nullopt) << "only literals and parameters are read";
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
