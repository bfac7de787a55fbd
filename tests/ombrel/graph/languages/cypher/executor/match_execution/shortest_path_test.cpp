#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/match_execution/shortest_path_match.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// Two S nodes (0, 1) and three E nodes (2-4), no relationships.
std::vector<FixtureNode> endpoint_nodes() {
  auto nodes = typed_nodes("S", "x", int_values(2));
  for (auto& end : typed_nodes("E", "x", int_values(3))) nodes.push_back(end);
  return nodes;
}

class ShortestPath : public MatchGraphTest {
 protected:
  ShortestPath() : MatchGraphTest(endpoint_nodes(), {}) {}
};

TEST_F(ShortestPath, ValidationMessages) {
  ast::MatchClause bad_index = leading_match("MATCH p = shortestPath((a)-[:R*]->(b))");
  ASSERT_EQ(bad_index.path_assignments.size(), 1u);
  ASSERT_TRUE(bad_index.path_assignments[0].is_shortest_path);
  bad_index.path_assignments[0].pattern_index = 1;
  ast::MatchClause single = bad_index;
  single.path_assignments[0].pattern_index = 0;
  single.patterns[0].elements.resize(1);
  ast::MatchClause edge_first = bad_index;
  edge_first.path_assignments[0].pattern_index = 0;
  std::swap(edge_first.patterns[0].elements[0], edge_first.patterns[0].elements[1]);
  ast::MatchClause edge_last = bad_index;
  edge_last.path_assignments[0].pattern_index = 0;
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
  const auto result = match(leading_match("MATCH p = shortestPath((a:S)-[:R*]->(b:E))"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Query produced 6 rows while executing shortestPath, exceeding the max_work_units budget of 5. Add a "
            "LIMIT clause or raise max_work_units.");
}

TEST_F(ShortestPath, RowBindsTheEndpointsAndThePath) {
  const ast::MatchClause clause = leading_match("MATCH p = shortestPath((a)-[:R*]->(b))");
  const auto& elements = clause.patterns[0].elements;
  ResultRow base = row_binding("b", 9);
  base.projected.insert("x", Value::int64(1));
  const ResultRow row = match_execution::shortest_path_row(
      &base, std::get<core::pattern_matching::NodePattern>(elements.front()),
      std::get<core::pattern_matching::NodePattern>(elements.back()), 0, 3, "p", 1, {{fixture_key("R"), 3, 7}});
  EXPECT_EQ(rows_of({row}, {"b", "a", "x"}), std::vector<std::string>{"b=3 a=0 x=Int64(1)"});
  EXPECT_EQ(path_of(row, "p"), "0:7>3");
}

// 3,163 S nodes and 3,162 E nodes: one pair beyond the ceiling.
std::vector<FixtureNode> ceiling_nodes() {
  auto nodes = typed_nodes("S", "x", std::vector<Value>(3163, Value::int64(0)));
  for (auto& end : typed_nodes("E", "x", std::vector<Value>(3162, Value::int64(0)))) nodes.push_back(end);
  return nodes;
}

class ShortestPathCeiling : public MatchGraphTest {
 protected:
  ShortestPathCeiling() : MatchGraphTest(ceiling_nodes(), {}) {}
};

TEST_F(ShortestPathCeiling, TooManyPairsFailBeforeAnySearch) {
  const auto result = match(leading_match("MATCH p = shortestPath((a:S)-[:R*]->(b:E))"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Query materialized 10001406 rows while executing shortestPath, exceeding "
                                         "the safety ceiling of 10000000 rows"))
      << result.error();
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
