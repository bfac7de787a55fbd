/*
 * Evaluates COUNT { MATCH ... } expressions against small stored graphs and compares the count, or
 * the error, as text. The outer row supplies bindings that narrow the patterns, and several
 * patterns are joined on the variables they share. Further tests set a work budget on the executor
 * and watch the matcher through MatchObserver to see where counting stops. The last test uses no
 * budget and crosses the built-in row ceiling by a single row.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "../stored_nodes_fixture.hpp"
#include "expression_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"

namespace ombrel::graph::languages::cypher::executor::testing {
namespace {

// Kept at namespace scope so that it outlives every executor created from it.
const QueryParams kNoSubqueryParams;

// Ann (0) knows Bob (1, age 35), Cat (2, age 25) and Dan (3, no age); Bob knows Cat; Eve (4)
// knows nobody; Fay (5) knows seven others (6 to 12).
std::vector<FixtureNode> subquery_people() {
  // Each id equals the node's position in this list, and the edges below refer to nodes by that
  // position. Inserting a person in the middle would shift the edges.
  std::vector<FixtureNode> nodes = {
      {"Person", Value::int64(0), Value::string("Ann"), {}},
      {"Person", Value::int64(1), Value::string("Bob"), {{"age", Value::int64(35)}}},
      {"Person", Value::int64(2), Value::string("Cat"), {{"age", Value::int64(25)}}},
      {"Person", Value::int64(3), Value::string("Dan"), {}},
      {"Person", Value::int64(4), Value::string("Eve"), {}},
      {"Person", Value::int64(5), Value::string("Fay"), {}},
  };
  for (std::int64_t i = 6; i <= 12; ++i) nodes.push_back({"Person", Value::int64(i), Value::null(), {}});
  return nodes;
}

std::vector<FixtureEdge> subquery_knows() {
  // The order fixes the edge indices: Ann to Cat is the second entry, so it has index 1, which the
  // bound relationship test relies on.
  std::vector<FixtureEdge> edges = {{0, 1, "KNOWS", {}}, {0, 2, "KNOWS", {}}, {0, 3, "KNOWS", {}}, {1, 2, "KNOWS", {}}};
  for (std::uint32_t i = 6; i <= 12; ++i) edges.push_back({5, i, "KNOWS", {}});
  return edges;
}

class CountSubqueryTest : public ::testing::Test {
 protected:
  // Gives the debug text of the count, such as "Int64(3)", or "error: " followed by the message,
  // so one string comparison covers both outcomes.
  std::string count_for(const std::string& subquery, const ResultRow& row) const {
    return evaluated(executor_, subquery, row);
  }
  static ResultRow binding(const std::string& name, std::uint32_t node) {
    ResultRow row;
    row.nodes.insert(name, node);
    return row;
  }

  // The callback enters nodes 0 to 12 under their type; its bound has to follow the number of
  // people. The graph is declared before the executor because the executor is built from it.
  StoredGraph stored_{StoredAs::OwnMap, subquery_people(), subquery_knows(), [](DirGraph& graph) {
                        for (std::uint32_t i = 0; i <= 12; ++i) graph.type_indices.push_to_type("Person", i);
                      }};
  CypherExecutor executor_ = CypherExecutor::with_params(stored_.graph(), kNoSubqueryParams, std::nullopt);
};

TEST_F(CountSubqueryTest, Table) {
  ResultRow with_edge = binding("n", 0);
  // Binds r to edge 1, from Ann (0) to Cat (2). Of Ann's three relationships just this one may
  // then match, so the count is 1.
  with_edge.relationships.insert("r", EdgeBinding{0, 2, 1});
  ResultRow projected;
  // A node reference among the projected values anchors the pattern like a node binding does: m is
  // Bob, who knows Cat.
  projected.projected.insert("m", Value::node_ref(1));
  struct Case {
    const char* name;
    const char* subquery;
    ResultRow row;
    const char* count;
  };
  const Case cases[] = {
      {"three neighbours", "COUNT { MATCH (n)-[:KNOWS]->(m) }", binding("n", 0), "Int64(3)"},
      {"none", "COUNT { MATCH (n)-[:KNOWS]->(m) }", binding("n", 4), "Int64(0)"},
      {"where, missing age not counted", "COUNT { MATCH (n)-[:KNOWS]->(m) WHERE m.age > 30 }", binding("n", 0),
       "Int64(1)"},
      {"a bound relationship", "COUNT { MATCH (n)-[r]->(m) }", with_edge, "Int64(1)"},
      {"a projected node", "COUNT { MATCH (m)-[:KNOWS]->(x) }", projected, "Int64(1)"},
      {"a lone node pattern", "COUNT { MATCH (n) }", binding("n", 3), "Int64(1)"},
      // Two patterns joined on m: Ann's friends who know someone (Bob knows Cat).
      {"join", "COUNT { MATCH (n)-[:KNOWS]->(m), (m)-[:KNOWS]->(o) }", binding("n", 0), "Int64(1)"},
      {"join with where", "COUNT { MATCH (n)-[:KNOWS]->(m), (m)-[:KNOWS]->(o) WHERE o.age < 30 }", binding("n", 0),
       "Int64(1)"},
      // Dan's one relationship leads to Ann, who has three: back over the same relationship is
      // refused within one group and counted across groups.
      {"same group, reuse refused", "COUNT { MATCH (n)-[:KNOWS]-(m), (m)-[:KNOWS]-(o) }", binding("n", 3),
       "Int64(2)"},
      {"separate groups, reuse counted", "COUNT { MATCH (n)-[:KNOWS]-(m) MATCH (m)-[:KNOWS]-(o) }",
       binding("n", 3), "Int64(3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_for(c.subquery, c.row), c.count);
  }
}

TEST_F(CountSubqueryTest, AnEmptyFirstPatternLeavesTheSecondUnmatched) {
  // The observer must exist before the evaluation whose engine runs it is to count.
  match_clause::MatchObserver observer;
  EXPECT_EQ(count_for("COUNT { MATCH (n)-[:NOPE]->(x), (a)-[:KNOWS]->(b) }", binding("n", 0)), "Int64(0)");
  // One run means the second pattern was never matched: joining with an empty first side gives
  // nothing, so the work is skipped.
  EXPECT_EQ(observer.engine_runs, 1u);
}

TEST_F(CountSubqueryTest, AnExplicitBudgetCapsThePatternMatches) {
  executor_.budget = std::make_shared<budget::ExecutionBudget>(5);
  match_clause::MatchObserver observer;
  EXPECT_EQ(count_for("COUNT { MATCH (n)-[:KNOWS]->(m) }", binding("n", 5)),
            "error: Query produced 6 work units while executing COUNT subquery pattern, exceeding the "
            "max_work_units budget of 5. Add a LIMIT clause or raise max_work_units.");
  // The matcher is asked for one match more than the budget, 5 + 1 = 6, which is enough to prove
  // the excess. That is why the error speaks of 6 work units although Fay knows seven people.
  EXPECT_EQ(observer.last_limit, std::optional<std::uint64_t>(6));
  // The refused count leaves the budget usable: Ann's three matches still fit within five.
  EXPECT_EQ(count_for("COUNT { MATCH (n)-[:KNOWS]->(m) }", binding("n", 0)), "Int64(3)");
}

TEST_F(CountSubqueryTest, BudgetRefusalsNameTheStage) {
  // With a budget of 2 the matcher stops at three matches. The age filter leaves two edges, Ann to
  // Cat and Bob to Cat, so each pattern passes on its own, and the join is what fails, at its
  // third row.
  executor_.budget = std::make_shared<budget::ExecutionBudget>(2);
  const std::string tail = ", exceeding the max_work_units budget of 2. Add a LIMIT clause or raise max_work_units.";
  // Ann's three friends pass the matcher's cap of three.
  EXPECT_EQ(count_for("COUNT { MATCH (n)-[:KNOWS]->(m) }", binding("n", 0)),
            fmt::format("error: Query produced 3 work units while executing COUNT subquery pattern{}", tail));
  // Two patterns of two matches each (the friends of age 25) join into four rows.
  EXPECT_EQ(count_for("COUNT { MATCH (p)-[:KNOWS]->(q {age: 25}) MATCH (u)-[:KNOWS]->(w {age: 25}) }", ResultRow{}),
            fmt::format("error: Query produced 3 rows while executing COUNT subquery join{}", tail));
  // Within one group the two relationships must differ, which leaves two rows.
  EXPECT_EQ(count_for("COUNT { MATCH (p)-[:KNOWS]->(q {age: 25}), (u)-[:KNOWS]->(w {age: 25}) }", ResultRow{}),
            "Int64(2)");
}

// A graph of `a_count` A nodes and `b_count` B nodes, written straight into memory storage.
void fill_two_types(DirGraph& graph, std::uint32_t a_count, std::uint32_t b_count) {
  // ASSERT macros return from the enclosing function, which therefore has to be void. A failure
  // ends the filling but not the calling test.
  for (const char* type : {"A", "B"}) ASSERT_TRUE(graph.interner.get_or_intern(type));
  for (std::uint32_t i = 0; i < a_count + b_count; ++i) {
    // The A nodes take the low positions and the B nodes follow: with 11 A nodes, 0 to 10 are A
    // and 11 onwards are B.
    const char* type = i < a_count ? "A" : "B";
    ASSERT_TRUE(graph.backend.add_node(
        dir_graph::NodeData{Value::int64(i), Value::null(), fixture_key(type), storage::PropertyStorage()}));
    // Nodes are added directly to the storage backend, so the type index is kept in step by hand.
    graph.type_indices.push_to_type(type, i);
  }
}

TEST(CountSubqueryCeiling, AJoinPastTenMillionRowsFailsAtTheCeiling) {
  // The patterns share no variable, so the join is the full product of the A and B nodes.
  const ast::Expression subquery = parsed_expression("COUNT { MATCH (a:A), (b:B) }");
  {
    // 1,000 x 10,000 is exactly the ceiling and still succeeds, so the limit is inclusive. The
    // inner scope frees this graph before the much larger one is built.
    DirGraph graph;
    fill_two_types(graph, 1000, 10'000);
    const auto executor = CypherExecutor::with_params(graph, kNoSubqueryParams, std::nullopt);
    EXPECT_EQ(outcome_line(executor.evaluate_expression(subquery, ResultRow{})), "Int64(10000000)");
  }
  DirGraph graph;
  fill_two_types(graph, 11, 909'091);  // 11 x 909,091 = 10,000,001
  const auto executor = CypherExecutor::with_params(graph, kNoSubqueryParams, std::nullopt);
  EXPECT_EQ(outcome_line(executor.evaluate_expression(subquery, ResultRow{})),
            "error: Query materialized 10000001 rows while executing COUNT subquery join, exceeding the safety "
            "ceiling of 10000000 rows that applies when no max_work_units is set. Add a LIMIT clause, or set an "
            "explicit max_work_units (per query: max_work_units=\u2026; per graph or session: "
            "set_default_max_work_units(\u2026)) to choose your own ceiling.");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::testing
