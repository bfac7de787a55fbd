/*
 * Checks that counting the matches of an OPTIONAL MATCH directly into the groups of the WITH or
 * RETURN after it gives the same rows as running the two clauses separately. Some tests send query
 * text through parser, planner and executor, once with the fusion pass and once without it. Others
 * build the fused clause by hand and give the executor input rows of their own, which reaches row
 * shapes and a deadline that query text would not pin down. All of them read the same small graph,
 * once per storage kind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../expression/expression_fixture.hpp"
#include "../match_execution/match_fixture.hpp"
#include "../stored_nodes_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::index_node_types;
using testing::parsed_expression;
using testing::StoredAs;
using testing::StoredGraph;

// a0 (k 2) has two R peers, a1 (k 1) and a2 (k 2) one each, a3 (k 3) none; b0 -R-> b1 makes
// two-hop paths from a0 and a2.
const std::vector<FixtureNode> kAggregateNodes = {
    {"A", Value::string("a0"), Value::string("a0"), {{"k", Value::int64(2)}}},
    {"A", Value::string("a1"), Value::string("a1"), {{"k", Value::int64(1)}}},
    {"A", Value::string("a2"), Value::string("a2"), {{"k", Value::int64(2)}}},
    {"A", Value::string("a3"), Value::string("a3"), {{"k", Value::int64(3)}}},
    {"B", Value::string("b0"), Value::string("b0"), {}},
    {"B", Value::string("b1"), Value::string("b1"), {}},
    {"B", Value::string("b2"), Value::string("b2"), {}},
};
const std::vector<FixtureEdge> kAggregateEdges = {
    {0, 4, "R", {}}, {0, 5, "R", {}}, {1, 6, "R", {}}, {2, 4, "R", {}}, {4, 5, "R", {}},
};

class OptionalMatchAggregate : public ::testing::TestWithParam<StoredAs> {
 protected:
  // The tests read the rows directly from the result, so results are asked for eagerly.
  OptionalMatchAggregate() { executor_.lazy_results = false; }

  // The query's rows as "v1 v2 ..." lines, planned with or without the fusion pass; `fused`
  // tells whether the plan held the fused clause.
  Outcome<std::vector<std::string>> run(const std::string& text, bool fuse, bool* fused = nullptr) {
    // The text is parsed anew on each call because the planner rewrites the query in place; a
    // fused plan could not be reused for the unfused run.
    ast::CypherQuery query = cypher::testing::parsed_query(text);
    // The pass is switched off by its name, so this string must stay equal to the name the planner
    // knows it by.
    const planner::DisabledPasses disabled =
        fuse ? planner::DisabledPasses{} : planner::DisabledPasses{"fuse_optional_match_aggregate"};
    planner::optimize_with_disabled(query, stored_.graph(), params_, disabled);
    // Looked up after planning and before execution, so the flag is set even when the query then
    // fails.
    if (fused != nullptr) {
      *fused = std::ranges::any_of(query.clauses, [](const ast::Clause& clause) {
        return std::holds_alternative<ast::FusedOptionalMatchAggregate>(clause.form);
      });
    }
    auto result = executor_.execute_with_cap(query, std::nullopt);
    if (!result) return std::unexpected(std::move(result.error()));
    std::vector<std::string> rows;
    for (const auto& row : result->rows) {
      std::string line;
      for (const Value& value : row) {
        // An empty line marks the first value, so the space falls only between values.
        if (!line.empty()) line += ' ';
        line += datatypes::debug_string(value);
      }
      rows.push_back(std::move(line));
    }
    return rows;
  }

  // The graph and the parameters must stay declared before the executor: members are initialised
  // in declaration order, and the executor is built from both.
  StoredGraph stored_{GetParam(), kAggregateNodes, kAggregateEdges, index_node_types};
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
};

TEST_P(OptionalMatchAggregate, CountsEachRowsMatchesIntoItsGroup) {
  struct Case {
    const char* what;
    const char* query;
    // Compared as an ordered list although no query has an ORDER BY, so a change in group order
    // fails the test too.
    std::vector<std::string> rows;
  };
  // In the first case a0 and a2 share k 2: a0 adds two matches and a2 one, giving 3 and 3. a3 has
  // no match, so its one row with a null m gives count(*) 1 and count(m) 0. In the score case a0
  // gives 2 * 2 + 2 = 6 and a3 gives 0 * 2 + 1 = 1. With one to two hops a0 reaches b0, b1 and b1
  // again through b0, hence 3.
  const Case cases[] = {
      {"a row without a match counts once for count(*) and zero for count(m); groups in order of first appearance",
       "MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(m) RETURN a.k AS k, count(*) AS c, count(m) AS n",
       {"Int64(2) Int64(3) Int64(3)", "Int64(1) Int64(1) Int64(1)", "Int64(3) Int64(1) Int64(0)"}},
      {"an expression over counts is evaluated from the totals",
       "MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(m) WITH a, count(m) * 2 + count(*) AS score RETURN a.id, score",
       {"String(\"a0\") Int64(6)", "String(\"a1\") Int64(3)", "String(\"a2\") Int64(3)", "String(\"a3\") Int64(1)"}},
      {"a variable-length pattern counts through the engine",
       "MATCH (a:A) OPTIONAL MATCH (a)-[:R*1..2]->(m) WITH a, count(m) AS n RETURN a.id, n",
       {"String(\"a0\") Int64(3)", "String(\"a1\") Int64(1)", "String(\"a2\") Int64(2)", "String(\"a3\") Int64(0)"}},
      {"the WITH's WHERE keeps the matching groups",
       "MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(m) WITH a, count(m) AS n WHERE n > 1 RETURN a.id, n",
       {"String(\"a0\") Int64(2)"}},
      {"a peer label no node carries counts nothing",
       "MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(m:Nowhere) WITH a, count(m) AS n, count(*) AS c RETURN a.id, n, c",
       {"String(\"a0\") Int64(0) Int64(1)", "String(\"a1\") Int64(0) Int64(1)", "String(\"a2\") Int64(0) Int64(1)",
        "String(\"a3\") Int64(0) Int64(1)"}},
  };
  for (const Case& c : cases) {
    bool fused = false;
    auto rows = run(c.query, true, &fused);
    ASSERT_TRUE(rows.has_value()) << c.what << ": " << rows.error();
    EXPECT_TRUE(fused) << c.what << ": the planner fuses the query";
    EXPECT_EQ(*rows, c.rows) << c.what;
    // The same flag is reused; run overwrites it, so the check below sees this plan and not the
    // fused one.
    auto unfused = run(c.query, false, &fused);
    ASSERT_TRUE(unfused.has_value()) << c.what << ": " << unfused.error();
    EXPECT_FALSE(fused) << c.what;
    EXPECT_EQ(*unfused, c.rows) << c.what << ": the unfused clauses agree";
  }
}

// The graph holds 4 A and 3 B nodes, 7 in all, so a budget of 6 is refused and one of exactly 7 is
// enough.
TEST_P(OptionalMatchAggregate, AnExplicitBudgetBelowTheNodeCountFailsBeforeCounting) {
  const std::string query = "MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(m) WITH a, count(m) AS n RETURN a.id, n";
  executor_.budget = std::make_shared<budget::ExecutionBudget>(6);
  auto refused = run(query, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Query produced 7 work units while executing fused OPTIONAL MATCH aggregate, exceeding the "
            "max_work_units budget of 6. Add a LIMIT clause or raise max_work_units.");
  // A fresh budget object, so nothing charged during the refused run counts against this one.
  executor_.budget = std::make_shared<budget::ExecutionBudget>(7);
  EXPECT_TRUE(run(query, true).has_value());
}

// The clause of "OPTIONAL MATCH ... WITH ...", as the planner would fuse it.
ast::FusedOptionalMatchAggregate fused_clause(const std::string& text) {
  // A query cannot end in WITH, so a RETURN is added for the parser and then ignored. The text
  // must hold exactly the OPTIONAL MATCH followed by the WITH, or std::get throws. No planner pass
  // runs here.
  const ast::CypherQuery parsed = cypher::testing::parsed_query(text + " RETURN 1");
  return {std::get<ast::OptionalMatchClause>(parsed.clauses[0].form), std::get<ast::WithClause>(parsed.clauses[1].form)};
}

// Rows binding `a` to each A node.
ResultSet a_rows() {
  ResultSet input;
  // Node indices 0 to 3 are the A nodes only because kAggregateNodes lists them first.
  for (std::uint32_t a = 0; a < 4; ++a) input.rows.emplace_back().nodes.insert("a", a);
  return input;
}

// Without a group key all four input rows fall into one group: count(m) is 2 + 1 + 1 + 0 = 4, and
// count(*) is 5 because a3's unmatched row counts once.
TEST_P(OptionalMatchAggregate, NoGroupItemsGiveOneRow) {
  auto set = executor_.execute_fused_optional_match_aggregate(
      fused_clause("OPTIONAL MATCH (a)-[:R]->(m) WITH count(m) AS n, count(*) AS c"), a_rows());
  ASSERT_TRUE(set.has_value()) << set.error();
  ASSERT_EQ(set->rows.size(), 1u);
  EXPECT_EQ(set->columns, (std::vector<std::string>{"n", "c"}));
  EXPECT_EQ(*set->rows[0].projected.get("n"), Value::int64(4));
  EXPECT_EQ(*set->rows[0].projected.get("c"), Value::int64(5));
}

// Rows that bind `a` to a node and rows that hold a node's value under `a` group as their values
// do: one group per node, whichever way a row holds it, in order of first appearance.
TEST_P(OptionalMatchAggregate, ANodeBoundOrHeldAsAValueFallsInOneGroup) {
  ResultSet input = a_rows();
  ResultRow bound_a0;
  bound_a0.nodes.insert("a", 0);
  // Evaluating the bound variable yields the node as a value, which the rows below hold under the
  // same name.
  auto a0 = executor_.evaluate_expression(parsed_expression("a"), bound_a0);
  ASSERT_TRUE(a0.has_value()) << a0.error();
  // One value row comes right after the bound a0 and another after a3, so the group has to be
  // found again both at once and after other groups have begun.
  input.rows.insert(input.rows.begin() + 1, ResultRow{});
  input.rows[1].projected.insert("a", *a0);
  input.rows.emplace_back().projected.insert("a", *a0);
  auto set = executor_.execute_fused_optional_match_aggregate(
      fused_clause("OPTIONAL MATCH (a)-[:R]->(m) WITH a, count(m) AS n, count(*) AS c"), std::move(input));
  ASSERT_TRUE(set.has_value()) << set.error();
  std::vector<std::string> groups;
  for (const ResultRow& row : set->rows) {
    auto a = executor_.evaluate_expression(parsed_expression("a.id"), row);
    ASSERT_TRUE(a.has_value()) << a.error();
    groups.push_back(datatypes::debug_string(*a) + " " + datatypes::debug_string(*row.projected.get("n")) + " " +
                     datatypes::debug_string(*row.projected.get("c")));
  }
  // a0 enters three times with two matches each, hence 6 and 6 in a single group that keeps its
  // first place.
  EXPECT_EQ(groups, (std::vector<std::string>{"String(\"a0\") Int64(6) Int64(6)", "String(\"a1\") Int64(1) Int64(1)",
                                              "String(\"a2\") Int64(1) Int64(1)", "String(\"a3\") Int64(0) Int64(1)"}));
}

TEST_P(OptionalMatchAggregate, APassedDeadlineStopsTheCount) {
  // A deadline already past makes the outcome independent of how fast the count runs. The fixture
  // is built anew for each test, so it does not reach the others.
  executor_.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto set = executor_.execute_fused_optional_match_aggregate(
      fused_clause("OPTIONAL MATCH (a)-[:R]->(m) WITH a, count(m) AS n"), a_rows());
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), kQueryTimeoutMessage);
}

INSTANTIATE_TEST_SUITE_P(Storages, OptionalMatchAggregate,
                         ::testing::Values(StoredAs::OwnMap, StoredAs::MappedBase, StoredAs::Disk),
                         [](const auto& info) {
                           // The name becomes part of the test's name, where GoogleTest wants
                           // unique alphanumeric text. The last branch takes every remaining
                           // storage, so a further one needs a branch of its own.
                           return std::string(info.param == StoredAs::OwnMap       ? "OwnMap"
                                              : info.param == StoredAs::MappedBase ? "MappedBase"
                                                                                   : "Disk");
                         });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
