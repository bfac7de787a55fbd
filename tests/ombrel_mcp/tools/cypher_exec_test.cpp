/*
 * Tests the read-only Cypher path at three levels: execute_cypher_inner on a bare graph,
 * run_cypher_template on a served state, and run_cypher_tool on the active graph, which adds the
 * identity footer. The lower level returns a typed error that failure_text turns into the text a
 * caller would read; the upper two return that text themselves. A hook on the engine call counts
 * runs and records the deadline, which lets the tests tell a query refused beforehand from one the
 * engine rejected.
 */
#include "ombrel_mcp/tools/cypher_exec.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "ombrel/graph/core/budget/caller_advice.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/runners.hpp"

namespace ombrel_mcp::tools {
namespace {

using ombrel::graph::core::budget::kNarrowAdvice;
using ombrel::graph::core::budget::kStoredQueryAdvice;
using ombrel::graph::session::ExecuteOptions;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The engine calls execute_cypher_inner makes while it lives, with the last options seen.
struct EngineCalls {
  std::atomic<int> count{0};
  // Overwritten by each engine call, so it must be checked before the next query runs.
  ombrel::graph::storage::Deadline deadline;
  // Declared last, so the hook is set once the fields it writes exist and is gone before they are
  // destroyed.
  ScopedSeam<ExecuteOptions> seam{execute_read_seam(), [this](const ExecuteOptions& options) {
                                    ++count;
                                    deadline = options.deadline;
                                  }};
};

// Two of its tracks have a title other than 'A', which EngineTexts counts on.
ombrel::graph::KnowledgeGraph track_graph() { return {testing::graph_from(testing::kTrackChain), nullptr}; }

// A run that succeeded gives "(ran)", so an unexpected success shows up as a text mismatch instead
// of a read of an error that is not there.
std::string failure_text(const std::expected<ombrel::graph::session::ExecuteOutcome, CypherRunError>& run) {
  return run ? std::string("(ran)") : with_cypher_prefix(run_error_text(run.error(), kNarrowAdvice));
}

// The prefix is left out just for texts that begin with "Cypher " exactly, capital and space
// included. The lowercase `cypher x` and the bare `Cypher` without a space therefore both get it.
TEST(CypherPrefix, Table) {
  struct Case {
    const char* text;
    const char* prefixed;
  };
  for (const Case& c : {Case{"Cypher syntax error: x", "Cypher syntax error: x"}, {"cypher x", "Cypher error: cypher x"},
                        {"Cypher", "Cypher error: Cypher"}, {"Query cancelled", "Cypher error: Query cancelled"}}) {
    EXPECT_EQ(with_cypher_prefix(c.text), c.prefixed);
  }
  // run_error_text adds no prefix of its own; the fixed texts come back unchanged until
  // with_cypher_prefix is applied.
  EXPECT_EQ(run_error_text(NoActiveGraph{}, kNarrowAdvice), kNoActiveGraph);
  EXPECT_EQ(run_error_text(MutationRefused{}, kNarrowAdvice), kMutationRefused);
  const ombrel::datatypes::OmError argument(ombrel::datatypes::OmError::Argument{"bad value"});
  EXPECT_EQ(with_cypher_prefix(run_error_text(EngineError{argument}, kNarrowAdvice)),
            "Cypher error: " + argument.message());
}

// An agent sets no work budget: the ceiling's refusal tells it how to narrow the query instead.
TEST(GuardedRead, CeilingRefusalAdvisesNarrowingTheQuery) {
  const auto graph = track_graph();
  // 3000 outer rows joined with 4000 inner ones make 12,000,000, above the ceiling of 10,000,000.
  // Smaller ranges could let the query run and the test would lose its refusal.
  const auto run = execute_cypher_inner(
      graph, "UNWIND range(1, 3000) AS x CALL { UNWIND range(1, 4000) AS y RETURN y } RETURN x, y", {}, {});
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(failure_text(run),
            "Cypher execution error: Query materialized 12000000 rows while executing uncorrelated CALL subquery join, exceeding "
            "the safety ceiling of 10000000 rows. Narrow the query: add a LIMIT, filter with a WHERE, or return a "
            "count instead of the rows.");
  // The closing advice is chosen when the error is turned into text, so the same error can end
  // differently for a stored query.
  EXPECT_TRUE(run_error_text(run.error(), kStoredQueryAdvice).ends_with(kStoredQueryAdvice));
}

// EXPLAIN of a write and CREATE INDEX are refused like plain writes. The text is checked as well
// as the count, because the engine's own wording about execute_read must not reach the caller.
TEST(GuardedRead, RefusesWritesBeforeTheEngine) {
  const auto graph = track_graph();
  EngineCalls calls;
  for (const char* query : {"CREATE (x:T)", "MERGE (x:Track {title: 'A'})", "CREATE INDEX FOR (t:Track) ON (t.title)",
                            "EXPLAIN CREATE (x:T)", "MATCH (t:Track) SET t.x = 1"}) {
    SCOPED_TRACE(query);
    const std::string text = failure_text(execute_cypher_inner(graph, query, {}, {}));
    EXPECT_TRUE(text.starts_with("Cypher error: mutation Cypher (CREATE/SET/")) << text;
    EXPECT_EQ(text.find("execute_read called"), std::string::npos);
  }
  EXPECT_EQ(calls.count, 0);

  // A read that does get through proves that the hook is connected; without it the zero above
  // could mean that nothing was being counted.
  const auto shown = execute_cypher_inner(graph, "SHOW INDEXES", {}, {});
  EXPECT_TRUE(shown.has_value()) << failure_text(shown);
  EXPECT_EQ(calls.count, 1);
}

// Timeouts of 0 and of UINT64_MAX both mean no deadline, while leaving the option out gives
// 180,000 ms.
TEST(GuardedRead, Deadline) {
  const auto graph = track_graph();
  EngineCalls calls;
  ASSERT_TRUE(execute_cypher_inner(graph, "MATCH (t:Track) RETURN t", {}, {.timeout_ms = 0}).has_value());
  EXPECT_FALSE(calls.deadline.has_value());

  // The deadline is computed somewhere between these two clock readings, so it is checked against
  // a range and not one exact time.
  const auto before = steady_clock::now();
  ASSERT_TRUE(execute_cypher_inner(graph, "MATCH (t:Track) RETURN t", {}, {}).has_value());
  const auto after = steady_clock::now();
  ASSERT_TRUE(calls.deadline.has_value());
  EXPECT_GE(*calls.deadline, before + milliseconds(180'000));
  EXPECT_LE(*calls.deadline, after + milliseconds(180'000));

  ASSERT_TRUE(execute_cypher_inner(graph, "MATCH (t:Track) RETURN t", {}, {.timeout_ms = 25}).has_value());
  // The clock is read after the call, so now plus 25 ms cannot be earlier than a deadline set
  // during it.
  EXPECT_LE(*calls.deadline, steady_clock::now() + milliseconds(25));
  // A timeout beyond what the clock can hold runs without a deadline.
  ASSERT_TRUE(execute_cypher_inner(graph, "MATCH (t:Track) RETURN t", {}, {.timeout_ms = UINT64_MAX}).has_value());
  // The 25 ms call left a deadline behind, so an empty one here shows that this call replaced it.
  EXPECT_FALSE(calls.deadline.has_value());
  EXPECT_EQ(calls.count, 4);
}

TEST(GuardedRead, EngineTexts) {
  const auto graph = track_graph();
  ombrel::param::QueryValueMap params;
  params.emplace("n", ombrel::datatypes::Value::int64(2));
  const auto counted = execute_cypher_inner(graph, "MATCH (t:Track) WHERE t.title <> 'A' RETURN count(t) + $n AS n",
                                            params, {});
  ASSERT_TRUE(counted.has_value()) << failure_text(counted);
  // Two tracks are not titled 'A', and $n adds 2, which gives 4.
  EXPECT_EQ(counted->result.rows.at(0).at(0), ombrel::datatypes::Value::int64(4));

  // The engine's texts already begin "Cypher ", and are passed through as they are.
  const std::string syntax = failure_text(execute_cypher_inner(graph, "MATCH (t RETURN t", {}, {}));
  EXPECT_TRUE(syntax.starts_with("Cypher syntax error")) << syntax;
  const std::string missing = failure_text(execute_cypher_inner(graph, "RETURN $missing AS m", {}, {}));
  EXPECT_TRUE(missing.starts_with("Cypher ")) << missing;
  // The check on the beginning would also pass for a text prefixed twice, so the doubled form is
  // ruled out separately.
  EXPECT_EQ(missing.find("Cypher error: Cypher"), std::string::npos) << missing;
  // An empty query is a failure and not a result without rows.
  const std::string empty = failure_text(execute_cypher_inner(graph, "", {}, {}));
  EXPECT_TRUE(empty.starts_with("Cypher ")) << empty;
}

TEST(RunCypherTemplate, Table) {
  const GraphState empty = GraphState::create(std::nullopt);
  // With no graph the text stays bare, whereas the refused write below carries the "Cypher error:
  // " prefix.
  EXPECT_EQ(run_cypher_template(empty, "RETURN 1", {}, nullptr), std::unexpected(std::string(kNoActiveGraph)));

  testing::ServedChain served;
  // The template's answer ends with the rows; it has no identity footer, unlike run_cypher_tool's.
  EXPECT_EQ(run_cypher_template(served.state, "MATCH (t:Track) RETURN count(t) AS n", {}, nullptr),
            std::string("1 row(s):\nn\n3\n"));
  const auto refused = run_cypher_template(served.state, "CREATE (x:T)", {}, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Cypher error: " + std::string(kMutationRefused));
  // A CSV server that failed to start does not fail the query: the CSV body comes inline, followed
  // by a blank line and a notice.
  const auto csv = std::make_shared<const csv_http::CsvHttpState>(csv_http::Failed{"r"});
  const auto inline_csv = run_cypher_template(served.state, "MATCH (t:Track) RETURN t.title AS title ORDER BY title "
                                                            "FORMAT CSV", {}, csv);
  ASSERT_TRUE(inline_csv.has_value()) << inline_csv.error();
  EXPECT_TRUE(inline_csv->starts_with("title\nA\nB\nC\n\nFORMAT CSV: ")) << *inline_csv;

  // A served file changed on disk is read again before the query runs.
  testing::write_graph_file(served.file, "CREATE (:Track {title: 'X'}), (:Track {title: 'Y'})");
  EXPECT_EQ(run_cypher_template(served.state, "MATCH (t:Track) RETURN count(t) AS n", {}, nullptr),
            std::string("1 row(s):\nn\n2\n"));
}

TEST(RunCypherTool, AddsTheIdentityFooter) {
  testing::ServedChain served;
  // One time is passed to both the tool and the expected footer, so the two cannot differ by the
  // moment they were made.
  const TimePoint now = served.state.now();
  const auto answer = served.state.active().read([&](const std::optional<ActiveGraph>& active) {
    return run_cypher_tool(*active, "MATCH (t:Track) RETURN count(t) AS n", {}, {}, csv_http::NotConfigured{}, now);
  });
  const std::string footer = served.state.active().read(
      [&](const std::optional<ActiveGraph>& active) { return active->identity_footer(now); });
  EXPECT_EQ(answer, "1 row(s):\nn\n3\n" + footer);
  const auto refused = served.state.active().read([&](const std::optional<ActiveGraph>& active) {
    return run_cypher_tool(*active, "MATCH (t RETURN t", {}, {}, csv_http::NotConfigured{}, now);
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Cypher syntax error")) << refused.error();
}

}  // namespace
}  // namespace ombrel_mcp::tools
