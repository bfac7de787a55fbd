/*
 * Runs MATCH clauses on three small graphs and checks both the rows and the road taken to them:
 * engine runs, the limit handed down, transient indexes and budget errors. Most tests call the
 * executor directly with a parsed clause and hand-made input rows; the profile test runs whole
 * queries instead. A MatchObserver is not passed to any call, so it has to be declared before the
 * match whose counters it is to show. Expected rows name nodes by number, which is their position
 * in each fixture's node list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;
using match_clause::MatchObserver;

// Ten A nodes with x = 0..9 (nodes 0-9), two hubs (10 with six R edges, 11 with five) and six
// B nodes (12-17) they point to.
std::vector<FixtureNode> modes_nodes() {
  // The push order fixes the node numbers that modes_edges and the expected rows rely on, so
  // inserting a node anywhere but at the end shifts them.
  auto nodes = typed_nodes("A", "x", int_values(10));
  for (auto& hub : typed_nodes("H", "x", int_values(2))) nodes.push_back(hub);
  for (auto& b : typed_nodes("B", "x", int_values(6))) nodes.push_back(b);
  return nodes;
}

// The hubs' six and five edges sit on either side of the budget of 5 in
// PerRowMatchesCountAgainstTheBudget.
std::vector<FixtureEdge> modes_edges() {
  std::vector<FixtureEdge> edges;
  for (std::uint32_t b = 12; b < 18; ++b) edges.push_back({10, b, "R", {}});
  for (std::uint32_t b = 12; b < 17; ++b) edges.push_back({11, b, "R", {}});
  return edges;
}

class MatchModes : public MatchGraphTest {
 protected:
  MatchModes() : MatchGraphTest(modes_nodes(), modes_edges()) {}
};

// No node is labelled Missing, so the first pattern yields nothing and accounts for the single
// engine run. A second run would mean that the ten A nodes were searched for no rows.
TEST_F(MatchModes, SecondPatternOverNoRowsRunsNoEngine) {
  MatchObserver observer;
  const auto result = match(leading_match("MATCH (a:Missing), (b:A)"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->rows.empty());
  EXPECT_EQ(observer.engine_runs, 1u);
}

TEST_F(MatchModes, LimitHintBoundsTheRowsAndReachesTheEngineOnlyWithoutAPushedFilter) {
  ast::MatchClause clause = leading_match("MATCH (a:A)");
  clause.limit_hint = 3;
  {
    MatchObserver observer;
    const auto result = match(clause);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(rows_of(result->rows, {"a"}), (std::vector<std::string>{"a=0", "a=1", "a=2"}));
    EXPECT_EQ(observer.last_limit, 3u);
  }
  {
    // A limit of 3 inside the engine would stop at a=0, 1 and 2, which all fail a.x >= 5, and no
    // row would be left. The hint therefore has to cap the rows that pass the filter.
    MatchObserver observer;
    const ast::Predicate pushed = where_predicate("a.x >= 5");
    const auto result = match(clause, {}, &pushed);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(rows_of(result->rows, {"a"}), (std::vector<std::string>{"a=5", "a=6", "a=7"}));
    EXPECT_EQ(observer.last_limit, std::nullopt);
  }
  // With the hint cleared, the limit can come from the budget alone. The ten matches fit into 20,
  // so the call succeeds and the limit handed down is what shows the budget at work.
  set_budget(20);
  clause.limit_hint.reset();
  MatchObserver observer;
  ASSERT_TRUE(match(clause).has_value());
  EXPECT_EQ(observer.last_limit, 21u) << "one match beyond the budget shows an overrun";
}

TEST_F(MatchModes, ProfileListsSkippedAndFusedMatches) {
  {
    const ast::CypherQuery query = cypher::testing::parsed_query("PROFILE MATCH (a:Missing) MATCH (b) RETURN b");
    std::vector<ClauseStats> profile;
    ASSERT_TRUE(executor_.execute_clauses_profiled(query, {}, &profile).has_value());
    // At least two entries, since the test leaves open whether RETURN gets one. The second MATCH
    // would match every node if it ran, but it is still listed, with no rows in or out.
    ASSERT_GE(profile.size(), 2u);
    EXPECT_EQ(profile[1].clause, clause_display_name(query.clauses[1]));
    EXPECT_EQ(profile[1].rows_in, 0u);
    EXPECT_EQ(profile[1].rows_out, 0u);
  }
  const ast::CypherQuery query = cypher::testing::parsed_query("PROFILE MATCH (n) WHERE n.x = 1 RETURN n");
  std::vector<ClauseStats> profile;
  const auto result = executor_.execute_clauses_profiled(query, {}, &profile);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->rows.size(), 3u) << "A1, H1 and B1";
  // The query has three clauses but two entries: WHERE is folded into the MATCH entry, whose
  // rows_out counts the rows left after the filter.
  ASSERT_EQ(profile.size(), 2u);
  EXPECT_EQ(profile[0].clause, clause_display_name(query.clauses[0]) + " + Where (fused)");
  EXPECT_EQ(profile[0].rows_out, 3u);
}

TEST_F(MatchModes, PerRowMatchesCountAgainstTheBudget) {
  set_budget(5);
  const ast::MatchClause clause = leading_match("MATCH (a)-[:R]->(b)");
  // Hub 10 has six R edges, one more than the budget allows.
  const auto six = match(clause, {row_binding("a", 10)});
  ASSERT_FALSE(six.has_value());
  EXPECT_EQ(six.error(),
            "Query produced 6 work units while executing MATCH join, exceeding the max_work_units budget of 5. Add a "
            "LIMIT clause or raise max_work_units.");
  // Five edges meet the budget exactly, which is allowed. The same budget object served the failed
  // call before, so this also shows that its overrun is not carried over.
  const auto five = match(clause, {row_binding("a", 11)});
  ASSERT_TRUE(five.has_value()) << five.error();
  EXPECT_EQ(five->rows.size(), 5u);
}

TEST_F(MatchModes, RowsKeepTheInputColumnsAndDropDeferredItems) {
  // The last field is an engaged optional holding an empty list, so the check on lazy_return below
  // tells a dropped list from one that is merely empty. The columns stay at "a" although the match
  // also binds b.
  ResultSet input{{row_binding("a", 10)}, {"a"}, std::vector<ast::ReturnItem>{}};
  const auto result = executor_.execute_match(leading_match("MATCH (a)-[:R]->(b)"), std::move(input), nullptr);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->columns, std::vector<std::string>{"a"});
  EXPECT_FALSE(result->lazy_return.has_value());
  EXPECT_EQ(result->rows.size(), 6u);
}

// T nodes keyed k = 1, 2, 1, "x" (nodes 0-3) and one without k (node 4).
std::vector<FixtureNode> join_nodes() {
  auto nodes = typed_nodes("T", "k", {Value::int64(1), Value::int64(2), Value::int64(1), Value::string("x")});
  // With no k at all, this node must not pair with probe rows whose x is null or absent.
  nodes.push_back({"T", Value::string("T4"), Value::string("T4"), {}});
  return nodes;
}

class DrivingJoin : public MatchGraphTest {
 protected:
  // There are no edges, so the only link between input rows and nodes is the equality of k and x.
  DrivingJoin() : MatchGraphTest(join_nodes(), {}) {}

  // Rows projecting x as Float64 1.0, Int64 2, Null, and not at all, in turn.
  static std::vector<ResultRow> probe_rows(std::size_t count) {
    std::vector<ResultRow> rows(count);
    for (std::size_t i = 0; i < count; ++i) {
      rows[i].projected.insert("i", Value::int64(static_cast<std::int64_t>(i)));
      // Float64 1.0 has to find the Int64 1 of nodes 0 and 2, so the lookup must compare numbers
      // across kinds.
      if (i % 4 == 0) rows[i].projected.insert("x", Value::float64(1.0));
      if (i % 4 == 1) rows[i].projected.insert("x", Value::int64(2));
      if (i % 4 == 2) rows[i].projected.insert("x", Value());
    }
    return rows;
  }
  // Each full cycle of four probe rows gives three results: two for 1.0, one for 2, none for the
  // null or the absent x. Hits of one probe row come in node order, and probe rows keep their
  // input order.
  static std::vector<std::string> expected_rows(std::size_t count) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string at = " i=Int64(" + std::to_string(i) + ")";
      if (i % 4 == 0) rows.insert(rows.end(), {"m=0" + at, "m=2" + at});
      if (i % 4 == 1) rows.push_back("m=1" + at);
    }
    return rows;
  }
};

TEST_F(DrivingJoin, TransientIndexFrom64RowsGivesThePatternsRows) {
  const ast::MatchClause clause = leading_match("MATCH (m:T {k: x})");
  // The counts straddle the point where the index is built. Probe row 63 has no x and matches
  // nothing, so both counts expect the same 48 rows and differ only in the road taken.
  for (const std::size_t count : {63u, 64u}) {
    SCOPED_TRACE(count);
    MatchObserver observer;
    const auto result = match(clause, probe_rows(count));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(rows_of(result->rows, {"m", "i"}), expected_rows(count));
    EXPECT_EQ(observer.transient_indexes, count >= 64 ? 1u : 0u);
  }
}

TEST_F(DrivingJoin, IndexedRowsStopAtTheLimitHintAndCountAgainstTheBudget) {
  ast::MatchClause clause = leading_match("MATCH (m:T {k: x})");
  // The hints cut at different places: 1 between the two hits of the first probe row, 2 after
  // them, 3 after the second probe row's hit, and 5 after both hits of probe row 4.
  for (const std::uint64_t hint : {1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(hint);
    clause.limit_hint = hint;
    const auto result = match(clause, probe_rows(64));
    ASSERT_TRUE(result.has_value()) << result.error();
    const std::vector<std::string> all = expected_rows(64);
    EXPECT_EQ(rows_of(result->rows, {"m", "i"}), std::vector<std::string>(all.begin(), all.begin() + hint));
  }
  clause.limit_hint.reset();
  struct Case {
    std::uint64_t budget;
    const char* error;
  };
  // The wording depends on where the overrun shows. With a budget of 1 the first probe row's own
  // hits pass it, reported as an indexed join; with 2 those hits fit exactly and the next row's
  // hit passes it, reported as a plain join.
  const Case cases[] = {
      {1, "Query produced 2 rows while executing MATCH indexed join, exceeding the max_work_units budget of 1. Add a "
          "LIMIT clause or raise max_work_units."},
      {2, "Query produced 3 rows while executing MATCH join, exceeding the max_work_units budget of 2. Add a LIMIT "
          "clause or raise max_work_units."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    set_budget(c.budget);
    MatchObserver observer;
    const auto result = match(clause, probe_rows(64));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error) << "two hits for the first row, one for the second";
    EXPECT_EQ(observer.transient_indexes, 1u);
  }
}

// 64 rows are enough for an index on k, so a count of 0 here comes from the property and not from
// too few rows.
TEST_F(DrivingJoin, IdAndTitleNeverGetATransientIndex) {
  for (const char* text : {"MATCH (m:T {id: x})", "MATCH (m:T {title: x})"}) {
    SCOPED_TRACE(text);
    MatchObserver observer;
    ASSERT_TRUE(match(leading_match(text), probe_rows(64)).has_value());
    EXPECT_EQ(observer.transient_indexes, 0u);
  }
}

// a0 -e0-> b0 and c0 -e1-> d0.
class RelationshipUniqueness : public MatchGraphTest {
 protected:
  RelationshipUniqueness()
      : MatchGraphTest(typed_nodes("N", "x", int_values(4)), {{0, 1, "R", {}}, {2, 3, "R", {}}}) {}
};

TEST_F(RelationshipUniqueness, CommaPatternsNeverShareARelationship) {
  const ast::MatchClause clause = leading_match("MATCH (a)-[r1:R]->(b), (c)-[r2:R]->(d)");
  ResultRow holding_e1 = row_binding("a", 0);
  // Edge 1, from node 2 to node 3, is the very one r2 must take once r1 holds edge 0. If
  // relationships bound before this clause counted, this row would give no result.
  holding_e1.relationships.insert("q", EdgeBinding{2, 3, 1});
  for (ResultRow& incoming : std::vector<ResultRow>{row_binding("a", 0), holding_e1}) {
    const auto result = match(clause, {incoming});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(rows_of(result->rows, {"a", "b", "c", "d"}), std::vector<std::string>{"a=0 b=1 c=2 d=3"})
        << "the incoming row's own relationships do not count";
  }
  const auto start = match(clause);
  ASSERT_TRUE(start.has_value()) << start.error();
  // Two edges for two patterns make four pairs; the two that use one edge twice are dropped,
  // leaving one row for each order.
  EXPECT_EQ(rows_of(start->rows, {"a", "c"}), (std::vector<std::string>{"a=0 c=2", "a=2 c=0"}));
}

// The walk starts at the bound b, the target of edge 0, and so runs against its direction. The
// binding must still read source 0, target 1, edge 0, not the ends in walking order.
TEST_F(RelationshipUniqueness, RelationshipsKeepTheirStoredEnds) {
  const auto result = match(leading_match("MATCH (b)<-[r:R]-(a)"), {row_binding("b", 1)});
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->rows.size(), 1u);
  EXPECT_EQ(*result->rows[0].relationships.get("r"), (EdgeBinding{0, 1, 0}));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
