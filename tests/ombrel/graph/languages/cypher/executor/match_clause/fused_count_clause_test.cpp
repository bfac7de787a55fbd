/*
 * Checks the figures that execute_fused_count_clause gives for count clauses built by hand,
 * without a parser or planner in between. The fixture stores one small graph with an executor over
 * it; run() executes a clause and lines() turns the outcome, rows or error, into sorted text that
 * is compared with literals. Two tables cover the counts and the work units charged for them, and
 * two further tests cover an expired deadline and a clause of another kind. A change to the graph
 * changes the expected figures in both tables.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor::testing {
namespace {

const QueryParams kNoCountClauseParams;

// Three A nodes (0 to 2), two B nodes (3, 4) and one C node (5), which also carries the label A;
// R from 0 to 3, 4 and itself, S from 3 to 0.
class FusedCountClauseTest : public ::testing::Test {
 protected:
  // A position in this list is the node index that the relationships, the anchors and the type
  // index below refer to.
  static std::vector<FixtureNode> nodes() {
    std::vector<FixtureNode> out;
    for (const char* type : {"A", "A", "A", "B", "B", "C"}) out.push_back({type, Value::null(), Value::null(), {}});
    return out;
  }

  // Each row's projected values as "column=value", the rows sorted.
  static std::vector<std::string> lines(const Outcome<ResultSet>& result) {
    // An error becomes a line of its own, so one comparison of lines serves rows and failures
    // alike, and a mismatch prints the message.
    if (!result) return {fmt::format("error: {}", result.error())};
    std::vector<std::string> out;
    for (const ResultRow& row : result->rows) {
      std::string line;
      for (const std::string& column : result->columns) {
        const Value* value = row.projected.get(column);
        line += fmt::format("{}{}={}", line.empty() ? "" : " ", column, value ? datatypes::debug_string(*value) : "-");
      }
      out.push_back(line);
    }
    // Sorting keeps the expected rows of the grouped counts independent of the order in which the
    // groups come out.
    std::ranges::sort(out);
    return out;
  }

  std::vector<std::string> run(const ast::Clause& clause) const { return lines(executor_.execute_fused_count_clause(clause)); }

  StoredGraph stored_{StoredAs::OwnMap, nodes(),
                      {{0, 3, "R", {}}, {0, 4, "R", {}}, {0, 0, "R", {}}, {3, 0, "S", {}}},
                      [](DirGraph& graph) {
                        // Repeats the order of nodes(), so a node added there needs an entry here
                        // and a higher bound in the loop.
                        const char* types[] = {"A", "A", "A", "B", "B", "C"};
                        for (std::uint32_t i = 0; i < 6; ++i) graph.type_indices.push_to_type(types[i], i);
                        // Node 5 keeps C as its type and gains A as a further label. A count of
                        // label A therefore finds 3 + 1 = 4 nodes, while the count by node type
                        // still gives 3 for A and 1 for C.
                        EXPECT_TRUE(dir_graph::add_node_label(graph, 5, fixture_key("A")));
                      }};
  // Must stay declared after stored_: members are initialised in declaration order, and this
  // initialiser calls stored_.graph().
  CypherExecutor executor_ = CypherExecutor::with_params(stored_.graph(), kNoCountClauseParams, std::nullopt);
};

using Lines = std::vector<std::string>;

TEST_F(FusedCountClauseTest, Table) {
  struct Case {
    const char* name;
    ast::Clause clause;
    Lines rows;
  };
  // Node 3 has one outgoing relationship, an S, so asking for both types from it gives 1. Node 0
  // has two incoming ones, that S and its self-loop, and the self-loop is also among its 3
  // outgoing ones.
  const std::vector<std::string> types = {"R", "S"};
  const Case cases[] = {
      {"all nodes", {ast::FusedCountAll{"c"}}, {"c=Int64(6)"}},
      {"all edges", {ast::FusedCountAllEdges{"c"}}, {"c=Int64(4)"}},
      {"typed node with a secondary holder", {ast::FusedCountTypedNode{"A", "c"}}, {"c=Int64(4)"}},
      {"unknown label", {ast::FusedCountTypedNode{"Nope", "c"}}, {"c=Int64(0)"}},
      {"label union", {ast::FusedCountLabelUnion{{"B", "C"}, "c"}}, {"c=Int64(3)"}},
      {"typed edge", {ast::FusedCountTypedEdge{"R", "c"}}, {"c=Int64(3)"}},
      {"unknown type", {ast::FusedCountTypedEdge{"NOPE", "c"}}, {"c=Int64(0)"}},
      {"anchored, any type", {ast::FusedCountAnchoredEdges{0, storage::Direction::Outgoing, std::nullopt, "c"}},
       {"c=Int64(3)"}},
      {"anchored, incoming", {ast::FusedCountAnchoredEdges{0, storage::Direction::Incoming, std::nullopt, "c"}},
       {"c=Int64(2)"}},
      {"anchored, types", {ast::FusedCountAnchoredEdges{3, storage::Direction::Outgoing, types, "c"}}, {"c=Int64(1)"}},
      {"anchored, unknown type",
       {ast::FusedCountAnchoredEdges{0, storage::Direction::Outgoing, std::vector<std::string>{"NOPE"}, "c"}},
       {"c=Int64(0)"}},
      {"by node type", {ast::FusedCountByType{"t", "c", false}},
       {"t=String(\"A\") c=Int64(3)", "t=String(\"B\") c=Int64(2)", "t=String(\"C\") c=Int64(1)"}},
      {"by node type as lists", {ast::FusedCountByType{"t", "c", true}},
       {"t=List([String(\"A\")]) c=Int64(3)", "t=List([String(\"B\")]) c=Int64(2)",
        "t=List([String(\"C\")]) c=Int64(1)"}},
      {"by edge type", {ast::FusedCountEdgesByType{"t", "c"}}, {"t=String(\"R\") c=Int64(3)", "t=String(\"S\") c=Int64(1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.clause), c.rows);
  }
}

TEST_F(FusedCountClauseTest, EachFigureIsChargedUnderItsLabel) {
  struct Case {
    ast::Clause clause;
    // The work units expected: the count itself or, for the grouped clauses, the sum over the
    // groups, such as 3 + 2 + 1 = 6 by node type.
    std::uint64_t figure;
    const char* label;
  };
  const Case cases[] = {
      {{ast::FusedCountAll{"c"}}, 6, "fused node count"},
      {{ast::FusedCountAllEdges{"c"}}, 4, "fused all-edge count"},
      {{ast::FusedCountTypedNode{"A", "c"}}, 4, "fused typed node count"},
      {{ast::FusedCountLabelUnion{{"A", "B"}, "c"}}, 6, "fused label-union count"},
      {{ast::FusedCountTypedEdge{"R", "c"}}, 3, "fused typed edge count"},
      {{ast::FusedCountAnchoredEdges{0, storage::Direction::Outgoing, std::nullopt, "c"}}, 3,
       "fused anchored edge count"},
      {{ast::FusedCountByType{"t", "c", false}}, 6, "fused count by node type"},
      {{ast::FusedCountEdgesByType{"t", "c"}}, 4, "fused count by edge type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The limit is inclusive: for a figure of 6, a budget of 5 fails and a budget of 6 passes. A
    // figure must be at least 1, since the subtraction is unsigned.
    executor_.budget = std::make_shared<budget::ExecutionBudget>(c.figure - 1);
    EXPECT_EQ(run(c.clause), Lines{fmt::format("error: Query produced {} work units while executing {}, exceeding the "
                                               "max_work_units budget of {}. Add a LIMIT clause or raise "
                                               "max_work_units.",
                                               c.figure, c.label, c.figure - 1)});
    executor_.budget = std::make_shared<budget::ExecutionBudget>(c.figure);
    // front() needs a line to exist, which holds because a failure gives one error line and each
    // clause in the table gives at least one row.
    EXPECT_FALSE(run(c.clause).front().starts_with("error")) << run(c.clause).front();
  }
}

TEST_F(FusedCountClauseTest, AnAnchoredCountPastTheDeadlineFails) {
  // The deadline is over before the executor is made, so the outcome does not depend on how fast
  // the test runs.
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto late = CypherExecutor::with_params(stored_.graph(), kNoCountClauseParams, past);
  const auto result =
      late.execute_fused_count_clause({ast::FusedCountAnchoredEdges{0, storage::Direction::Outgoing, std::nullopt, "c"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), storage::kQueryTimedOut);
}

// A clause of another kind comes back as an error that names the kind, not as an empty result.
TEST_F(FusedCountClauseTest, OtherClausesAreRefused) {
  EXPECT_EQ(run({ast::MatchClause{}}),
            Lines{"error: internal error: Match is not a fused count clause. Please report this query."});
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::testing
