/*
 * Checks that clauses the planner fuses are held to the execution budget by a fixed work-unit
 * estimate. For each table row a query is parsed, optimized against a stored graph and confirmed
 * to contain the expected fused clause, then executed three times: one unit below the estimate,
 * exactly at it, and with no limit. The estimates follow from the node and edge totals of the
 * fixture graph, so a change to that graph means a change to the table. The suite runs once for
 * each of two storage kinds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "stored_nodes_fixture.hpp"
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
using testing::StoredAs;
using testing::StoredGraph;

// 11 nodes (six A, three B, two C) and 7 edges (five R, two S).
std::vector<FixtureNode> pre_check_nodes() {
  // The property k cycles through 0, 1 and 2, so the six A nodes hold each value twice and the
  // grouping query meets repeated keys.
  std::vector<FixtureNode> nodes;
  const char* types[] = {"A", "A", "A", "A", "A", "A", "B", "B", "B", "C", "C"};
  for (std::size_t i = 0; i < std::size(types); ++i) {
    nodes.push_back({types[i], Value::string(fmt::format("n{}", i)), Value::string(fmt::format("n{}", i)),
                     {{"k", Value::int64(static_cast<std::int64_t>(i % 3))}}});
  }
  return nodes;
}
// Endpoints are positions in the node vector: R edges run from A nodes (0 to 3) to B nodes (6 to
// 8), S edges from B to C (9 and 10). Reordering the type array would change what these edges
// join.
const std::vector<FixtureEdge> kPreCheckEdges = {
    {0, 6, "R", {}}, {0, 7, "R", {}}, {1, 6, "R", {}}, {2, 8, "R", {}}, {3, 8, "R", {}}, {6, 9, "S", {}}, {7, 10, "S", {}},
};

// Each instantiation is a plain function, so its address fits the function pointer in the case
// table.
template <class Form>
bool plan_holds(const ast::CypherQuery& query) {
  return std::ranges::any_of(query.clauses, [](const ast::Clause& c) { return std::holds_alternative<Form>(c.form); });
}

struct PreCheckCase {
  const char* query;
  bool (*fused)(const ast::CypherQuery&);  // whether the plan holds the fused kind
  // Units charged for the query: 11 is every node, even for some patterns that name only A, while
  // the typed node count costs 6 (the A nodes) and the edge counts cost 7 or 5 (R only).
  std::uint64_t estimate;
  const char* label;
};

// Each fused kind whose operation this build has, with a query the planner fuses into it.
const PreCheckCase kPreCheckCases[] = {
    {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) WITH a, count(b) AS n RETURN a.id, n",
     plan_holds<ast::FusedOptionalMatchAggregate>, 11, "fused OPTIONAL MATCH aggregate"},
    {"MATCH (a:A)-[:R]->(b) RETURN a, count(*) AS c", plan_holds<ast::FusedMatchReturnAggregate>, 11,
     "fused MATCH/RETURN aggregate"},
    {"MATCH (n) RETURN count(n) AS c", plan_holds<ast::FusedCountAll>, 11, "fused node count"},
    {"MATCH ()-[r]->() RETURN count(r) AS c", plan_holds<ast::FusedCountAllEdges>, 7, "fused all-edge count"},
    {"MATCH (n:A) RETURN count(n) AS c", plan_holds<ast::FusedCountTypedNode>, 6, "fused typed node count"},
    {"MATCH ()-[r:R]->() RETURN count(r) AS c", plan_holds<ast::FusedCountTypedEdge>, 5, "fused typed edge count"},
    {"MATCH (n) RETURN labels(n) AS t, count(*) AS c", plan_holds<ast::FusedCountByType>, 11,
     "fused count by node type"},
    {"MATCH ()-[r]->() RETURN type(r) AS t, count(*) AS c", plan_holds<ast::FusedCountEdgesByType>, 7,
     "fused count by edge type"},
    {"MATCH (p)-[:R]->(g) WITH g, count(p) AS n RETURN g.id, n", plan_holds<ast::FusedMatchWithAggregate>, 11,
     "fused MATCH/WITH aggregate"},
    {"MATCH (n:A) RETURN n.k, count(*) AS c", plan_holds<ast::FusedNodeScanAggregate>, 11,
     "fused node-scan aggregate"},
    {"MATCH (n:A) RETURN n.id AS id ORDER BY n.k DESC LIMIT 2", plan_holds<ast::FusedNodeScanTopK>, 11,
     "fused node-scan top-k"},
};

class WorkUnitPreChecks : public ::testing::TestWithParam<StoredAs> {
 protected:
  Outcome<CypherResult> run(const PreCheckCase& c, std::optional<std::uint64_t> budget) {
    ast::CypherQuery query = cypher::testing::parsed_query(c.query);
    planner::optimize_with_disabled(query, stored_.graph(), params_, planner::empty_disabled_set());
    // Guards the meaning of the budget checks: if the planner stopped fusing, a run within budget
    // could still succeed without touching the fused clause.
    EXPECT_TRUE(c.fused(query)) << c.query << ": the planner fuses the query";
    CypherExecutor executor = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
    // A fresh budget for each run keeps units counted in one run out of the next; an empty
    // optional means no limit.
    executor.budget = std::make_shared<budget::ExecutionBudget>(budget);
    return executor.execute_with_cap(query, std::nullopt);
  }

  StoredGraph stored_{GetParam(), pre_check_nodes(), kPreCheckEdges, testing::index_node_types};
  QueryParams params_;
};

TEST_P(WorkUnitPreChecks, AnExplicitBudgetBelowTheEstimateFailsAndAtItRuns) {
  for (const PreCheckCase& c : kPreCheckCases) {
    // The smallest estimate is 5, so subtracting one from the unsigned value cannot wrap.
    auto refused = run(c, c.estimate - 1);
    ASSERT_FALSE(refused.has_value()) << c.query;
    EXPECT_EQ(refused.error(), fmt::format("Query produced {} work units while executing {}, exceeding the "
                                           "max_work_units budget of {}. Add a LIMIT clause or raise max_work_units.",
                                           c.estimate, c.label, c.estimate - 1))
        << c.query;
    auto at_estimate = run(c, c.estimate);
    EXPECT_TRUE(at_estimate.has_value()) << c.query << ": " << (at_estimate ? "" : at_estimate.error());
    auto unlimited = run(c, std::nullopt);
    EXPECT_TRUE(unlimited.has_value()) << c.query << ": " << (unlimited ? "" : unlimited.error());
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, WorkUnitPreChecks, ::testing::Values(StoredAs::OwnMap, StoredAs::Disk),
                         [](const auto& info) { return std::string(info.param == StoredAs::OwnMap ? "OwnMap" : "Disk"); });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
