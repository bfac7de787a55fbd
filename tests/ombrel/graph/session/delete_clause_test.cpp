/*
 * Checks what DELETE and DETACH DELETE remove, refuse and count, and that a refused or stopped
 * statement leaves the graph whole. Most tests build the graph of delete_graph(), run a statement
 * through execute_mut and compare the reported counters and the live node and edge counts with the
 * starting totals. A few call execute_delete or is_null_write_target directly with rows bound by
 * hand, to reach states that are awkward to set up from query text. The expected numbers depend on
 * the node indexes and edge order of delete_graph(), so a change there has to be carried over
 * here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "delete_graph.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/write/delete.hpp"
#include "ombrel/graph/languages/cypher/executor/write/pipeline.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "session_graph.hpp"

namespace ombrel::graph::session {
namespace {

namespace ast = languages::cypher::ast;
namespace executor = languages::cypher::executor;
using datatypes::OmError;
using dir_graph::DirGraph;
using executor::MutationStats;
using languages::cypher::executor::testing::kEveryStorage;
using languages::cypher::executor::testing::stored_as_name;
using testing::delete_graph;

// Totals of delete_graph(). Expectations subtract from them, so they must match its node and edge
// lists.
constexpr std::uint32_t kNodes = 8;
constexpr std::uint32_t kEdges = 7;

// A pair of node and relationship numbers, used both for what is in the graph and for what a
// statement removed.
struct Counts {
  std::uint64_t nodes = 0;
  std::uint64_t relationships = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};

Counts graph_counts(const DirGraph& graph) { return {graph.backend.node_count(), graph.backend.edge_count()}; }

std::string cypher_error(std::string_view text) { return "Cypher execution error: " + std::string(text); }

// The message of a failed statement, or of its success as "ok".
std::string outcome_text(const std::expected<ExecuteOutcome, OmError>& outcome) {
  return outcome ? std::string("ok") : outcome.error().message();
}

// A result without mutation stats reads as zero removals, so callers need not tell the two apart.
Counts deleted(const ExecuteOutcome& outcome) {
  const auto& stats = outcome.result.mutation_stats;
  return stats ? Counts{stats->nodes_deleted, stats->relationships_deleted} : Counts{};
}

// The refusal of a plain DELETE on a node that still has relationships; node is the name the
// message is expected to show for it.
std::string guard_text(std::string_view node) {
  return cypher_error("Cannot delete node '" + std::string(node) +
                      "' because it still has relationships. Use DETACH DELETE to delete the node and all its "
                      "relationships.");
}

TEST(Delete, ClausesOverEveryStorage) {
  struct Case {
    std::string text;
    std::string error;  // empty: succeeds
    Counts removed;     // counted and gone from the graph
  };
  // The guard shows a node's name first ("Ann", not her title), then its title ("Tina"), then its
  // index ("index 7"). Matching only outgoing relationships of node 0 deletes 3 of its 5, so the
  // two incoming S still block it; the undirected match takes all 5. A null from OPTIONAL MATCH
  // deletes nothing, and a node reached by three rows counts once. Detaching the U nodes empties
  // the graph of relationships, because each of the 7 has a U end.
  const std::vector<Case> cases = {
      {"MATCH (n:T {id: 1}) DELETE n", guard_text("Ann"), {}},
      {"MATCH (n:T {id: 2}) DELETE n", guard_text("Tina"), {}},
      {"MATCH (n:T {id: 3}) DELETE n", guard_text("index 7"), {}},
      {"MATCH (n:T {id: 1})-[r]->() DELETE r, n", guard_text("Ann"), {}},
      {"MATCH (n:T {id: 1})-[r]-() DELETE r, n", "", {1, 5}},
      {"MATCH (n:T {id: 1}) DETACH DELETE n", "", {1, 5}},
      {"MATCH (n:T {id: 1})-[r:S]-() DELETE r", "", {0, 2}},
      {"MATCH (a:U {id: 14}) OPTIONAL MATCH (a)-[:R]->(n) DELETE n", "", {}},
      {"MATCH p = (n:T {id: 2})-[:R]->() DELETE p", guard_text("index 2"), {}},
      {"MATCH (n:U {id: 14}) WITH n AS m DELETE m", "", {1, 0}},
      {"UNWIND [1, 2, 3] AS x MATCH (n:U {id: 14}) DELETE n", "", {1, 0}},
      {"MATCH (n:U) DETACH DELETE n", "", {5, kEdges}},
  };
  for (const auto storage : kEveryStorage) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(stored_as_name(storage)) + ": " + c.text);
      // A graph of its own for each case, since a successful case changes it.
      auto stored = delete_graph(storage);
      const auto outcome = execute_mut(stored.graph(), c.text, ExecuteOptions{});
      EXPECT_EQ(outcome_text(outcome), c.error.empty() ? "ok" : c.error);
      if (outcome) {
        EXPECT_EQ(deleted(*outcome), c.removed);
      }
      // For a refused case removed is zero, so this also proves that nothing was taken out before
      // the refusal, such as r in \"DELETE r, n\".
      EXPECT_EQ(graph_counts(stored.graph()), (Counts{kNodes - c.removed.nodes, kEdges - c.removed.relationships}));
    }
  }
}

TEST(Delete, RemovedRelationshipsLeaveTheEdgeStatistics) {
  auto stored = delete_graph();
  DirGraph& graph = stored.graph();
  // A type absent from the counts reads as 0, so the check holds whether a type that ran empty is
  // dropped or kept with a zero.
  const auto count_of = [&graph](std::string_view type) {
    const auto counts = dir_graph::get_edge_type_counts(graph);
    const auto found = counts->find(std::string(type));
    return found == counts->end() ? 0 : found->second;
  };
  const auto stats_count_of = [&graph](std::string_view type) {
    for (const auto& stats : introspection::compute_connection_type_stats(graph)) {
      if (stats.connection_type == type) return stats.count;
    }
    return std::uint64_t{0};
  };
  // The starting numbers are read first, so that the later zeros can only come from the deletes: S
  // has the edges from nodes 5 and 3, R has three from node 0 and one each from nodes 1 and 7.
  ASSERT_EQ(count_of("S"), 2u);
  ASSERT_EQ(stats_count_of("R"), 5u);
  // The first statement removes relationships by name and the second through DETACH, so both ways
  // have to update the statistics. The second takes the single R of node 1, leaving 5 - 1 = 4.
  for (const std::string text : {"MATCH (n:T {id: 1})-[r:S]-() DELETE r", "MATCH (n:T {id: 2}) DETACH DELETE n"}) {
    SCOPED_TRACE(text);
    const auto outcome = execute_mut(graph, text, ExecuteOptions{});
    ASSERT_TRUE(outcome) << outcome.error().message();
  }
  EXPECT_EQ(count_of("S"), 0u);
  EXPECT_EQ(count_of("R"), 4u);
  EXPECT_EQ(stats_count_of("S"), 0u);
  EXPECT_EQ(stats_count_of("R"), 4u);
}

TEST(Delete, AnUnboundNameIsIgnored) {
  auto stored = delete_graph();
  const ast::CypherQuery query = languages::cypher::testing::parsed_query("MATCH (n) DELETE ghost, n");
  const auto& clause = std::get<ast::DeleteClause>(query.clauses.back().form);
  executor::ResultRow row;
  // Node 6 has no relationship, so a plain DELETE passes the guard. Only n is bound in the row;
  // ghost has to be passed over without an error.
  row.nodes.insert("n", 6);
  MutationStats stats;
  ASSERT_TRUE(executor::write::execute_delete(stored.graph(), clause, std::vector{row}, stats, {}));
  EXPECT_EQ(stats.nodes_deleted, 1u);
  EXPECT_EQ(graph_counts(stored.graph()), (Counts{kNodes - 1, kEdges}));
}

TEST(Delete, OnlyVariablesAreDeleted) {
  auto stored = delete_graph();
  // The clause is put together by hand, with a valid variable ahead of the property access. Node 6
  // could be deleted by itself, so the unchanged counts below show that the whole list is checked
  // before anything goes.
  const ast::DeleteClause clause{false, {ast::Expression{ast::Expression::Variable{"n"}},
                                         ast::Expression{ast::Expression::PropertyAccess{"n", "name"}}}};
  executor::ResultRow row;
  row.nodes.insert("n", 6);
  MutationStats stats;
  const auto refused = executor::write::execute_delete(stored.graph(), clause, std::vector{row}, stats, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "DELETE expects variable names, got PropertyAccess { variable: \"n\", property: \"name\" }");
  EXPECT_EQ(graph_counts(stored.graph()), (Counts{kNodes, kEdges}));
}

TEST(Delete, AScopeRefusalComesBeforeAnyRemoval) {
  auto stored = delete_graph();
  DirGraph& graph = stored.graph();
  graph.write_scope = dir_graph::TextSet{"U"};
  const ast::CypherQuery query = languages::cypher::testing::parsed_query("MATCH (a)-[r]->(b) DETACH DELETE a, r, b");
  const auto& clause = std::get<ast::DeleteClause>(query.clauses.back().form);
  std::vector<executor::ResultRow> rows(2);
  // The first row holds a U node, which the scope allows, and the second a T node, which it does
  // not. Removing row by row would have lost node 6 before the refusal. The names r and b stay
  // unbound and play no part.
  rows[0].nodes.insert("a", 6);
  rows[1].nodes.insert("a", 1);
  MutationStats stats;
  const auto refused = executor::write::execute_delete(graph, clause, rows, stats, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "write scope violation: node type 'T' is not in the allowed write set (U)");
  EXPECT_EQ(stats, MutationStats{});
  EXPECT_EQ(graph_counts(graph), (Counts{kNodes, kEdges}));

  // The counters are still zero after the refusal, so the same stats object can count this second
  // call.
  rows.assign(1, {});
  rows[0].relationships.insert("r", {7, 2, 6});  // R from T 3 to U 10
  ASSERT_TRUE(executor::write::execute_delete(graph, clause, rows, stats, {})) << "its U end allows it";
  EXPECT_EQ(stats.relationships_deleted, 1u);
}

// The test framework builds a new fixture for each test, so every test starts from the full graph,
// while several runs within one test share it.
class PipelineRows : public ::testing::Test {
 protected:
  std::expected<ExecuteOutcome, OmError> run(const std::string& text, const ExecuteOptions& options = {}) {
    return execute_mut(graph(), text, options);
  }
  DirGraph& graph() { return stored_.graph(); }
  void expect_unchanged() { EXPECT_EQ(graph_counts(graph()), (Counts{kNodes, kEdges})); }

  languages::cypher::executor::testing::StoredGraph stored_ = delete_graph();
};

TEST_F(PipelineRows, NoRowsDeleteNothing) {
  // In the second text the rows run out before MATCH (n). Were that MATCH to start afresh, it
  // would find all 8 nodes and delete them.
  for (const std::string text : {"MATCH (n:Missing) DELETE n", "UNWIND [] AS x MATCH (n) DETACH DELETE n"}) {
    SCOPED_TRACE(text);
    const auto outcome = run(text);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(deleted(*outcome), Counts{});
    expect_unchanged();
  }
}

TEST_F(PipelineRows, MatchesAfterTheRowsRanOutAreSkippedUnderProfile) {
  const auto outcome = run("PROFILE MATCH (a:Missing) MATCH (b:T) OPTIONAL MATCH (c:T) DETACH DELETE b");
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_TRUE(outcome->result.profile);
  const auto& profile = *outcome->result.profile;
  ASSERT_EQ(profile.size(), 4u);
  // Entry 0 is the MATCH that finds nothing, so the checks begin after it. OPTIONAL MATCH is among
  // them: it fills in nulls for an incoming row, but with no incoming row it must not make one up.
  for (std::size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(profile[i].clause);
    EXPECT_EQ(profile[i].rows_in, 0u);
    EXPECT_EQ(profile[i].rows_out, 0u);
  }
  EXPECT_EQ(profile[3].clause, "Delete");
  EXPECT_EQ(deleted(*outcome), Counts{});
  expect_unchanged();
}

TEST_F(PipelineRows, TheRowCeilingAppliesWithoutABudget) {
  // Lowers the ceiling to 1000 so that 1001 rows are enough to pass it. The limit itself is
  // allowed: 1000 rows succeed.
  const executor::write::ScopedRowCeiling lowered(1000);
  // The WHERE drops each row, so the DELETE has nothing to do even in the run that succeeds, and
  // the graph can be compared at the end.
  const std::string tail = " AS x WITH x WHERE x < 0 MATCH (n) DETACH DELETE n";
  EXPECT_EQ(outcome_text(run("UNWIND range(1, 1000)" + tail)), "ok");
  EXPECT_EQ(outcome_text(run("UNWIND range(1, 1001)" + tail)),
            cypher_error("Query materialized 1001 rows while executing Unwind, exceeding the safety ceiling of 1000 rows "
                         "that applies when no max_work_units is set. Add a LIMIT clause, or set an explicit "
                         "max_work_units (per query: max_work_units=\u2026; per graph or session: "
                         "set_default_max_work_units(\u2026)) to choose your own ceiling."));
  expect_unchanged();
}

TEST_F(PipelineRows, TheWorkBudgetBoundsTheWrites) {
  ExecuteOptions options;
  // Deleting node 0 costs 1 node and 5 relationships, 6 units, one over the budget. Node 1 costs 1
  // + 1 = 2 and passes on the same graph, which also shows that the failed statement left it
  // usable.
  options.max_work_units = 5;
  EXPECT_EQ(outcome_text(run("MATCH (n:T {id: 1}) DETACH DELETE n", options)),
            cypher_error("Query produced 6 work units while executing mutation clauses, exceeding the max_work_units "
                         "budget of 5. Add a LIMIT clause or raise max_work_units."));
  expect_unchanged();
  EXPECT_EQ(outcome_text(run("MATCH (n:T {id: 2}) DETACH DELETE n", options)), "ok");
}

TEST_F(PipelineRows, AWritingCallRefusesAnUnknownYield) {
  const std::string unknown_column = outcome_text(run("CALL db.cdc.enable() YIELD nothing RETURN nothing"));
  EXPECT_NE(unknown_column.find("does not yield 'nothing'"), std::string::npos) << unknown_column;
  expect_unchanged();
}

// A target counts as null when its projection is null or when the name is bound nowhere; any node,
// relationship, path or non-null value makes it a real target.
TEST(NullWriteTarget, OnlyNullOrMissingProjectionsAreNull) {
  executor::ResultRow row;
  row.nodes.insert("n", 0);
  row.relationships.insert("r", {0, 1, 0});
  row.paths.insert("p", {});
  row.projected.insert("n", datatypes::Value::null());  // a node binding wins
  row.projected.insert("gone", datatypes::Value::null());
  row.projected.insert("x", datatypes::Value::int64(1));
  struct Case {
    const char* name;
    bool null_target;
  };
  for (const Case& c : {Case{"n", false}, Case{"r", false}, Case{"p", false}, Case{"x", false}, Case{"gone", true},
                        Case{"unbound", true}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(executor::write::is_null_write_target(row, c.name), c.null_target);
  }
}

TEST(Interrupts, AStopBeforeTheRunFailsTheFirstClause) {
  // Already set when the statement starts, and declared outside the loop because the options keep
  // only its address.
  std::atomic<bool> cancelled{true};
  ExecuteOptions cancel;
  cancel.cancel = &cancelled;
  ExecuteOptions late;
  late.deadline = testing::deadline_in(std::chrono::milliseconds(-1));
  // Both messages are made std::string so that the two pairs have one type, which the braced list
  // needs.
  for (const auto& [options, message] : {std::pair{cancel, std::string("Query cancelled")},
                                         std::pair{late, std::string(executor::kQueryTimeoutMessage)}}) {
    SCOPED_TRACE(message);
    auto stored = delete_graph();
    const auto outcome = execute_mut(stored.graph(), "MATCH (n:U) DETACH DELETE n", options);
    EXPECT_EQ(outcome_text(outcome), message);
    EXPECT_EQ(graph_counts(stored.graph()), (Counts{kNodes, kEdges}));
  }
}

}  // namespace
}  // namespace ombrel::graph::session
