/*
 * Checks that OPTIONAL MATCH keeps an incoming row that finds no match, sets the pattern's new
 * variables to null and leaves what the row already held as a node or relationship. Most tests
 * call optional_match directly with handmade rows and compare text from rows_of; the last test
 * runs whole queries through a session, so that WITH and UNWIND produce the incoming values. Two
 * further concerns share the same calls: the expansion must stop on a cancel flag, and both
 * matches and finished rows count against the work budget.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "match_fixture.hpp"
#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// a0 (0) -R-> b0 (1, x 3) and b1 (2, x 4), in that order; a1 (3) has no R; b0 -S- c (4).
std::vector<FixtureNode> optional_nodes() {
  return {{"A", Value::string("a0"), Value::string("a0"), {}},
          {"B", Value::string("b0"), Value::string("b0"), {{"x", Value::int64(3)}}},
          {"B", Value::string("b1"), Value::string("b1"), {{"x", Value::int64(4)}}},
          {"A", Value::string("a1"), Value::string("a1"), {}},
          {"C", Value::string("c"), Value::string("c"), {}}};
}

class OptionalMatch : public MatchGraphTest {
 protected:
  OptionalMatch() : MatchGraphTest(optional_nodes(), {{0, 1, "R", {}}, {0, 2, "R", {}}, {1, 4, "S", {}}}) {}

  // Runs one clause over the given rows and renders the named variables. A failed clause records a
  // test failure and gives an empty list, so the caller's comparison fails as well instead of
  // reading a missing result.
  std::vector<std::string> run(const char* text, std::vector<ResultRow> rows, const std::vector<std::string>& names) {
    const auto result = optional_match(leading_match(text), std::move(rows));
    EXPECT_TRUE(result.has_value()) << result.error();
    if (!result) return {};
    // The result has the single column c whatever variables the clause binds; those are read from
    // the rows instead.
    EXPECT_EQ(result->columns, std::vector<std::string>{"c"});
    return rows_of(result->rows, names);
  }
};

TEST_F(OptionalMatch, KeepsEveryRow) {
  EXPECT_EQ(run("OPTIONAL MATCH (a)-[:R]->(b)", {row_binding("a", 0), row_binding("a", 3)}, {"a", "b"}),
            (std::vector<std::string>{"a=0 b=2", "a=0 b=1", "a=3 b=Null"}))
      << "in the engine's order, newest relationship first";
  // The WHERE belongs to the optional clause: it rejects matches, not rows. The two b nodes have x
  // 3 and 4, both fail, and the row for a0 survives with b and r null.
  EXPECT_EQ(run("OPTIONAL MATCH (a)-[r:R]->(b) WHERE b.x > 5", {row_binding("a", 0)}, {"a", "b", "r"}),
            std::vector<std::string>{"a=0 b=Null r=Null"});
  // Node 3 has no R relationship, so the pattern fails although both ends are bound. Since b came
  // in with the row it stays 1, which leaves r as the one new variable to fill.
  ResultRow both = row_binding("a", 3);
  both.nodes.insert("b", 1);
  const auto result = optional_match(leading_match("OPTIONAL MATCH (a)-[r:R]->(b)"), {both});
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->rows.size(), 1u);
  EXPECT_EQ(rows_of(result->rows, {"a", "b", "r"}), std::vector<std::string>{"a=3 b=1 r=Null"});
  EXPECT_EQ(result->rows[0].projected.entries.size(), 1u) << "only r is set to null";
}

TEST_F(OptionalMatch, PatternsNeverShareARelationship) {
  // From a0, r1 can be edge 0 to node 1 or edge 1 to node 2. Node 2 has no other relationship than
  // edge 1, already used by r1, so that branch dies. Node 1 may not go back over edge 0 and is
  // left with edge 2 to node 4.
  EXPECT_EQ(run("OPTIONAL MATCH (a)-[r1]-(b), (b)-[r2]-(c)", {row_binding("a", 0)}, {"a", "b", "c"}),
            std::vector<std::string>{"a=0 b=1 c=4"});
}

TEST_F(OptionalMatch, FirstClauseWithoutMatchGivesOneRowOfNulls) {
  // No rows are passed, as for a query that opens with OPTIONAL MATCH. The clause still has to
  // give one row, or everything after it in the query would have nothing to work on.
  const auto result = optional_match(leading_match("OPTIONAL MATCH (z:Missing)-[q:R]->(y)"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->columns, std::vector<std::string>{"c"});
  EXPECT_EQ(rows_of(result->rows, {"z", "q", "y"}), std::vector<std::string>{"z=Null q=Null y=Null"});
  // Once something matches, no row of nulls is added: b.x = 4 leaves node 2 alone.
  const auto matched = optional_match(leading_match("OPTIONAL MATCH (a:A)-[:R]->(b) WHERE b.x = 4"));
  ASSERT_TRUE(matched.has_value()) << matched.error();
  EXPECT_EQ(rows_of(matched->rows, {"a", "b"}), std::vector<std::string>{"a=0 b=2"});
}

// An incoming row is expanded by every pattern of the clause, which for a product of patterns
// makes billions of rows before the budget refuses them: the expansion itself gives way to a
// set cancel flag, not only the clause loop before it.
TEST_F(OptionalMatch, TheExpansionOfIncomingRowsStopsWhenCancelled) {
  const ast::MatchClause clause = leading_match("OPTIONAL MATCH (x:B), (y:B)");
  const std::vector<ResultRow> rows = {row_binding("a", 0), row_binding("a", 3)};
  std::atomic<bool> cancel{false};
  // The executor holds the address of this local flag, so the flag has to outlive both calls. The
  // first call runs with the pointer set and the flag still false, which shows that the pointer by
  // itself stops nothing.
  executor_.cancel = &cancel;
  const auto expanded = optional_match(clause, rows);
  ASSERT_TRUE(expanded.has_value()) << expanded.error();
  // Two incoming rows times two B nodes for x times two for y.
  EXPECT_EQ(expanded->rows.size(), 8u);
  cancel = true;
  const auto stopped = optional_match(clause, rows);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), kQueryCancelledMessage);
}

// Hub 0 with eleven R relationships, hubs 1-3 with four each, to nodes 4-14.
std::vector<FixtureEdge> hub_edges() {
  // 11 relationships from hub 0 and 3 times 4 from the others make 23, so a search that starts
  // from no bound node exceeds a budget of 10, while one from hub 1, 2 or 3 finds just 4.
  std::vector<FixtureEdge> edges;
  for (std::uint32_t target = 4; target < 15; ++target) edges.push_back({0, target, "R", {}});
  for (std::uint32_t hub = 1; hub < 4; ++hub) {
    for (std::uint32_t target = 4; target < 8; ++target) edges.push_back({hub, target, "R", {}});
  }
  return edges;
}

class OptionalMatchBudget : public MatchGraphTest {
 protected:
  OptionalMatchBudget() : MatchGraphTest(typed_nodes("N", "x", int_values(15)), hub_edges()) { set_budget(10); }
};

TEST_F(OptionalMatchBudget, MatchesAndRowsCountAgainstTheBudget) {
  const ast::MatchClause clause = leading_match("OPTIONAL MATCH (a)-[:R]->(b)");
  // Hub 0 alone has 11 matches, so the limit is met inside the expansion of a single row and the
  // error speaks of work units.
  const auto expansion = optional_match(clause, {row_binding("a", 0)});
  ASSERT_FALSE(expansion.has_value());
  EXPECT_EQ(expansion.error(),
            "Query produced 11 work units while executing OPTIONAL MATCH expansion, exceeding the max_work_units "
            "budget of 10. Add a LIMIT clause or raise max_work_units.");
  // Each hub expands to 4 matches, well within 10, but the output adds up: 4, 8, then refused at
  // row 11 of the 12. This error therefore counts rows and names the clause without the word
  // expansion.
  const auto rows = optional_match(clause, {row_binding("a", 1), row_binding("a", 2), row_binding("a", 3)});
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error(),
            "Query produced 11 rows while executing OPTIONAL MATCH, exceeding the max_work_units budget of 10. Add a "
            "LIMIT clause or raise max_work_units.");
  // Two hubs give 8 rows and pass, so the failure above comes from the running total and not from
  // any one hub.
  EXPECT_TRUE(optional_match(clause, {row_binding("a", 1), row_binding("a", 2)}).has_value());
}

// Stores the value among the projected entries and not as a node binding, which is how a null or a
// plain number reaches a clause under a variable's name.
ResultRow row_projecting(const std::string& name, Value value) {
  ResultRow row;
  row.projected.insert(name, std::move(value));
  return row;
}

// A row that holds a pattern node as a null or another value that is no node has no match:
// it is null-filled without a search, so a search of the whole pattern (23 matches) never
// meets the budget of 10.
TEST_F(OptionalMatchBudget, NodeVariableHeldAsOtherValueMatchesNothingWithoutASearch) {
  struct Case {
    const char* clause;
    ResultRow row;
    std::vector<std::string> rows;
  };
  // The integer 0 is also the index of a real node, yet it must not be taken for one; the result
  // shows a as null in its place. In the fourth case the pattern of x and y does not mention a and
  // has 23 matches of its own, so the whole clause has to be skipped, not just the pattern with a.
  // The last case holds a real node and is searched as usual, newest relationship first.
  const Case cases[] = {
      {"OPTIONAL MATCH (a)-[:R]->(b)", row_projecting("a", Value()), {"a=Null b=Null"}},
      {"OPTIONAL MATCH (b)-[:R]->(a)", row_projecting("a", Value()), {"a=Null b=Null"}},
      {"OPTIONAL MATCH (a)-[:R]->(b)", row_projecting("a", Value::int64(0)), {"a=Null b=Null"}},
      {"OPTIONAL MATCH (x)-[:R]->(y), (a)-[:R]->(b)", row_projecting("a", Value()), {"a=Null b=Null"}},
      {"OPTIONAL MATCH (a)-[:R]->(b)", row_binding("a", 1), {"a=1 b=7", "a=1 b=6", "a=1 b=5", "a=1 b=4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clause);
    const auto result = optional_match(leading_match(c.clause), {c.row});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(rows_of(result->rows, {"a", "b"}), c.rows);
  }
}

// Where the pattern matches nothing, a variable the row holds as a node or relationship value
// (renamed by a WITH, unwound from a list) keeps it, as a bound one does; only the pattern's
// new variables become null.
TEST(OptionalMatchOverValues, KeepsTheNodesAndRelationshipsTheRowHoldsAsValues) {
  dir_graph::DirGraph graph;
  // One X relationship leads from n 1 to n 2, and n 3 stands alone, so each query has both rows
  // that match and rows that do not.
  const auto made = session::execute_mut(graph, "CREATE (:G {n: 1})-[:X {w: 7}]->(:G {n: 2}), (:G {n: 3})", {});
  ASSERT_TRUE(made.has_value()) << made.error().message();
  struct Case {
    const char* query;
    std::vector<std::string> rows;
  };
  // Printing a.n next to a null m shows that a was kept: had it been nulled, its property would be
  // NULL too. With q, the relationship ends at n 2 while the pattern wants n 3, so m is null but
  // q.w still reads 7. count(m) skips nulls and gives 0 for the rows without a match. The number 5
  // is no node, so there a itself becomes null.
  const Case cases[] = {
      {"MATCH (x:G) WITH x AS a OPTIONAL MATCH (a)-[:X]->(m) RETURN a.n, m.n ORDER BY a.n",
       {"1 2", "2 NULL", "3 NULL"}},
      {"MATCH (x:G) WITH collect(x) AS xs UNWIND xs AS a OPTIONAL MATCH (a)-[:X]->(m) RETURN a.n, m.n ORDER BY a.n",
       {"1 2", "2 NULL", "3 NULL"}},
      {"MATCH (x:G) WITH x AS a, 5 AS five OPTIONAL MATCH (m)-[:X]->(a) RETURN a.n, m.n, five ORDER BY a.n",
       {"1 NULL 5", "2 1 5", "3 NULL 5"}},
      {"MATCH (x:G)-[r:X]->() WITH x, r AS q OPTIONAL MATCH (x)-[q]->(m:G {n: 3}) RETURN x.n, q.w, m.n",
       {"1 7 NULL"}},
      {"MATCH (x:G) WITH x AS a OPTIONAL MATCH (a)-[:X]->(m) WITH a, count(m) AS c RETURN a.n, c ORDER BY a.n",
       {"1 1", "2 0", "3 0"}},
      {"WITH 5 AS a OPTIONAL MATCH (a)-[:X]->(m) RETURN a, m", {"NULL NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto outcome = session::execute_read(graph, c.query, {});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    std::vector<std::string> rows;
    for (const auto& row : outcome->result.rows) {
      std::string line;
      // The values of a row are joined by single spaces. Rows are compared in order, which is why
      // the queries giving several rows have an ORDER BY.
      for (const Value& value : row) line += (line.empty() ? "" : " ") + datatypes::to_string(value);
      rows.push_back(std::move(line));
    }
    EXPECT_EQ(rows, c.rows);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
