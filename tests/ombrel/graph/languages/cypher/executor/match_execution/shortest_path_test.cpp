/*
 * Tests shortestPath and allShortestPaths from the checks on the pattern's shape to the rows that
 * come out. Endpoint pairs come either from the incoming rows or from the graph, each pair is
 * searched, and shortest_path_row builds a row from the path found. The graphs without
 * relationships isolate what happens before a search, namely validation and the counting of pairs.
 * The chain with doubled relationships covers the search itself, its direction, and the budget on
 * finished rows.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "match_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/match_execution/shortest_path_match.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// Two S nodes (0, 1) and three E nodes (2-4), no relationships.
std::vector<FixtureNode> endpoint_nodes() {
  // S nodes are listed first, so they get indexes 0 and 1 and the E nodes 2 to 4.
  auto nodes = typed_nodes("S", "x", int_values(2));
  for (auto& end : typed_nodes("E", "x", int_values(3))) nodes.push_back(end);
  return nodes;
}

class ShortestPath : public MatchGraphTest {
 protected:
  ShortestPath() : MatchGraphTest(endpoint_nodes(), {}) {}
};

TEST_F(ShortestPath, ValidationMessages) {
  // Starts from a clause that parses well and damages it afterwards, which reaches checks that
  // these shapes are meant for without depending on what the parser accepts.
  ast::MatchClause bad_index = leading_match("MATCH p = shortestPath((a)-[:R*]->(b))");
  ASSERT_EQ(bad_index.path_assignments.size(), 1u);
  ASSERT_TRUE(bad_index.path_assignments[0].is_shortest_path);
  bad_index.path_assignments[0].pattern_index = 1;
  // Each copy also takes over the bad index, so it is set back to 0; otherwise the index error
  // would hide the one under test.
  ast::MatchClause single = bad_index;
  single.path_assignments[0].pattern_index = 0;
  single.patterns[0].elements.resize(1);
  ast::MatchClause edge_first = bad_index;
  edge_first.path_assignments[0].pattern_index = 0;
  // The elements become relationship, node, node, so the length is still three and the check on
  // the first element has to catch it.
  std::swap(edge_first.patterns[0].elements[0], edge_first.patterns[0].elements[1]);
  ast::MatchClause edge_last = bad_index;
  edge_last.path_assignments[0].pattern_index = 0;
  // This swap gives node, node, relationship, which starts correctly and fails at the end.
  std::swap(edge_last.patterns[0].elements[1], edge_last.patterns[0].elements[2]);
  struct Case {
    const ast::MatchClause& clause;
    const char* error;
  };
  const Case cases[] = {
      {bad_index, "Invalid pattern index for shortestPath"},
      {single, "shortestPath requires a pattern like (a)-[:REL*..N]->(b)"},
      {edge_first, "shortestPath pattern must start with a node"},
      {edge_last, "shortestPath pattern must end with a node"},
  };
  for (const Case& c : cases) {
    const auto result = match(c.clause);
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(ShortestPath, EqualEndpointsNeedZeroLength) {
  // Both endpoints are node 2. A plain star asks for at least one hop, which this graph cannot
  // offer, so the clause succeeds with no rows; with *0.. the path without steps is allowed.
  ResultRow same = row_binding("a", 2);
  same.nodes.insert("b", 2);
  const auto none = match(leading_match("MATCH p = shortestPath((a)-[:R*]->(b))"), {same});
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->rows.empty());
  const auto zero = match(leading_match("MATCH p = shortestPath((a)-[:R*0..]->(b))"), {same});
  ASSERT_TRUE(zero.has_value()) << zero.error();
  ASSERT_EQ(zero->rows.size(), 1u);
  EXPECT_EQ(path_of(zero->rows[0], "p"), "2:");
  EXPECT_EQ(zero->rows[0].paths.get("p")->hops, 0u);
}

TEST_F(ShortestPath, PairsFromTheGraphAreCountedBeforeAnySearch) {
  set_budget(5);
  // Two S nodes times three E nodes make 6 pairs, one over the budget. As the graph has no
  // relationships, no path could ever become a row, so the 6 in the error can only be the pairs.
  const auto result = match(leading_match("MATCH p = shortestPath((a:S)-[:R*]->(b:E))"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Query produced 6 rows while executing shortestPath, exceeding the max_work_units budget of 5. Add a "
            "LIMIT clause or raise max_work_units.");
}

TEST_F(ShortestPath, RowBindsTheEndpointsAndThePath) {
  const ast::MatchClause clause = leading_match("MATCH p = shortestPath((a)-[:R*]->(b))");
  const auto& elements = clause.patterns[0].elements;
  // The row already has b as 9, which the end node must replace with 3, while the unrelated x has
  // to carry over.
  ResultRow base = row_binding("b", 9);
  base.projected.insert("x", Value::int64(1));
  // The single step reaches node 3 over relationship 7, and with start node 0 the path reads
  // 0:7>3.
  const ResultRow row = match_execution::shortest_path_row(
      &base, std::get<core::pattern_matching::NodePattern>(elements.front()),
      std::get<core::pattern_matching::NodePattern>(elements.back()), 0, 3, "p", 1, {{fixture_key("R"), 3, 7}});
  EXPECT_EQ(rows_of({row}, {"b", "a", "x"}), std::vector<std::string>{"b=3 a=0 x=Int64(1)"});
  EXPECT_EQ(path_of(row, "p"), "0:7>3");
}

// S (0) -> M (1) -> M (2) -> E (3), two parallel R relationships on every hop (edges 2k and
// 2k + 1 on hop k).
std::vector<FixtureNode> chain_nodes() {
  return {{"S", Value::string("s"), Value::string("s"), {}},
          {"M", Value::string("m1"), Value::string("m1"), {}},
          {"M", Value::string("m2"), Value::string("m2"), {}},
          {"E", Value::string("e"), Value::string("e"), {}}};
}
std::vector<FixtureEdge> chain_edges() {
  std::vector<FixtureEdge> edges;
  for (std::uint32_t hop = 0; hop < 3; ++hop) {
    edges.push_back({hop, hop + 1, "R", {}});
    edges.push_back({hop, hop + 1, "R", {}});
  }
  return edges;
}

class ShortestPathSearch : public MatchGraphTest {
 protected:
  ShortestPathSearch() : MatchGraphTest(chain_nodes(), chain_edges()) {}

  static ResultRow ends(std::uint32_t a, std::uint32_t b) {
    ResultRow row = row_binding("a", a);
    row.nodes.insert("b", b);
    return row;
  }
};

// Between nodes 0 and 3 there is one sequence of nodes, but each of the three hops can use either
// of two relationships. That makes 2 * 2 * 2 = 8 shortest paths, of which shortestPath returns a
// single one.
TEST_F(ShortestPathSearch, ParallelRelationshipsMultiplyOnlyAllShortestPaths) {
  const auto one = match(leading_match("MATCH p = shortestPath((a)-[:R*]->(b))"), {ends(0, 3)});
  ASSERT_TRUE(one.has_value()) << one.error();
  ASSERT_EQ(one->rows.size(), 1u);
  EXPECT_EQ(one->rows[0].paths.get("p")->hops, 3u);
  EXPECT_EQ(one->rows[0].paths.get("p")->steps.size(), 3u);
  const auto all = match(leading_match("MATCH p = allShortestPaths((a)-[:R*]->(b))"), {ends(0, 3)});
  ASSERT_TRUE(all.has_value()) << all.error();
  // Counting the distinct texts as well as the rows shows that no path is repeated to reach 8.
  std::set<std::string> distinct;
  for (const ResultRow& row : all->rows) distinct.insert(path_of(row, "p"));
  EXPECT_EQ(all->rows.size(), 8u);
  EXPECT_EQ(distinct.size(), 8u);
}

// The pattern is written from b, so the path starts at node 3 and runs against the stored
// direction to node 0. The steps must follow the pattern and not the relationships.
TEST_F(ShortestPathSearch, IncomingStepsRunFromStartToEnd) {
  const auto result = match(leading_match("MATCH p = shortestPath((b)<-[:R*]-(a))"), {ends(0, 3)});
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->rows.size(), 1u);
  const PathBinding& path = *result->rows[0].paths.get("p");
  EXPECT_EQ(path.start, 3u);
  std::uint32_t previous = path.start;
  std::vector<std::uint32_t> nodes;
  for (const auto& step : path.steps) {
    nodes.push_back(step.node);
    const auto stored = stored_.graph().backend.edge_endpoints(step.edge);
    ASSERT_TRUE(stored.has_value());
    // Stored ends are source and target: the first step goes from 3 to 2, and its relationship is
    // stored as 2 to 3.
    EXPECT_EQ(*stored, std::pair(step.node, previous)) << "each relationship points towards the previous node";
    previous = step.node;
  }
  EXPECT_EQ(nodes, (std::vector<std::uint32_t>{2, 1, 0}));
}

TEST_F(ShortestPathSearch, FirstRowDecidesWherePairsComeFrom) {
  const ast::MatchClause clause = leading_match("MATCH p = shortestPath((a:S)-[:R*]->(b:E))");
  // The first row holds both a and b, so pairs are taken from the rows. The second row lacks b and
  // drops out, and the third keeps its pair 1 and 3 although node 1 has the label M.
  const auto from_rows = match(clause, {ends(0, 3), row_binding("a", 0), ends(1, 3)});
  ASSERT_TRUE(from_rows.has_value()) << from_rows.error();
  EXPECT_EQ(rows_of(from_rows->rows, {"a", "b"}), (std::vector<std::string>{"a=0 b=3", "a=1 b=3"}));
  ResultRow start_only = row_binding("a", 1);
  start_only.projected.insert("x", Value::int64(7));
  // Now the first row lacks b, so the labels S and E choose the pair 0 and 3 from the graph.
  // Nothing of the incoming row is carried along: a is not 1, and x is absent from the result.
  const auto from_graph = match(clause, {start_only});
  ASSERT_TRUE(from_graph.has_value()) << from_graph.error();
  ASSERT_EQ(from_graph->rows.size(), 1u);
  EXPECT_EQ(rows_of(from_graph->rows, {"a", "b", "x"}), std::vector<std::string>{"a=0 b=3 x=-"});
}

TEST_F(ShortestPathSearch, RowsCountAgainstTheBudgetOneByOne) {
  set_budget(5);
  // There is just one pair here, so the count of pairs passes. The 8 paths are counted as they
  // become rows, and the error reports 6, the first number over the budget, not the full 8.
  const auto result = match(leading_match("MATCH p = allShortestPaths((a)-[:R*]->(b))"), {ends(0, 3)});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Query produced 6 rows while executing shortestPath, exceeding the max_work_units budget of 5. Add a "
            "LIMIT clause or raise max_work_units.");
}

// 3,163 S nodes and 3,162 E nodes: one pair beyond the ceiling.
std::vector<FixtureNode> ceiling_nodes() {
  // 3163 * 3162 = 10,001,406 pairs lie above the ceiling of 10,000,000, while one S node fewer
  // would give 9,998,244 and fit.
  auto nodes = typed_nodes("S", "x", std::vector<Value>(3163, Value::int64(0)));
  for (auto& end : typed_nodes("E", "x", std::vector<Value>(3162, Value::int64(0)))) nodes.push_back(end);
  return nodes;
}

class ShortestPathCeiling : public MatchGraphTest {
 protected:
  ShortestPathCeiling() : MatchGraphTest(ceiling_nodes(), {}) {}
};

TEST_F(ShortestPathCeiling, TooManyPairsFailBeforeAnySearch) {
  // No budget is set here, so the fixed ceiling answers. The error gives the full product of the
  // two counts, not the first number past the limit as a count row by row would.
  const auto result = match(leading_match("MATCH p = shortestPath((a:S)-[:R*]->(b:E))"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Query materialized 10001406 rows while executing shortestPath, exceeding "
                                         "the safety ceiling of 10000000 rows"))
      << result.error();
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
