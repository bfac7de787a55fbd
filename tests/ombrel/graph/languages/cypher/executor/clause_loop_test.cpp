/*
 * Covers the loop that runs a query's clauses and the executor state around it: interrupt checks,
 * the start row, profiles, limits of zero and the lists of warnings and retrieval records. Most
 * tests build an executor on a graph and call one entry point, execute_clauses_profiled for the
 * bare loop or execute_with_cap for a finished result. Warnings and records gather in the executor
 * during a run and then move into the result, so a second run starts with empty lists. The limit
 * tests use a small work budget as a probe: a query that made its rows would fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/result_text.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;

// Executors keep a reference to their params, so the shared empty map lives at namespace scope and
// outlasts each of them.
const QueryParams kNoLoopParams;

// One second in the past on the steady clock, so a check fails at once without a wait, and a
// change of the system time has no effect.
storage::Deadline passed_deadline() { return std::chrono::steady_clock::now() - std::chrono::seconds(1); }

// With nothing to dispatch, the loop hands back columns and rows as they came and records no
// profile entry.
TEST(ClauseLoop, NoClausesGiveTheStartSetBack) {
  DirGraph graph;
  const auto executor = CypherExecutor::with_params(graph, kNoLoopParams, std::nullopt);
  ResultSet start;
  start.columns = {"x"};
  // emplace_back returns the new row, so the binding is inserted into the row already in the set.
  start.rows.emplace_back().projected.insert("x", Value::int64(1));
  std::vector<ClauseStats> profile;
  const auto result = executor.execute_clauses_profiled(ast::CypherQuery{}, std::move(start), &profile);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->columns, std::vector<std::string>{"x"});
  ASSERT_EQ(result->rows.size(), 1u);
  EXPECT_EQ(datatypes::debug_string(*result->rows[0].projected.get("x")), "Int64(1)");
  EXPECT_TRUE(profile.empty());
}

TEST(ClauseLoop, PeriodicCheckReadsTheClockOnlyAtMultiplesOf4096) {
  std::atomic<bool> cancel{false};
  DirGraph graph;
  auto late = CypherExecutor::with_params(graph, kNoLoopParams, passed_deadline());
  // The deadline has passed before the loop begins, so a clock read at one of these 4,095
  // positions would fail it.
  for (std::uint64_t position = 1; position < 4096; ++position) {
    ASSERT_TRUE(late.check_interrupt_periodic(position).has_value()) << position;
  }
  struct Case {
    const char* name;
    bool past_deadline;
    bool cancelled;
    std::uint64_t position;
    std::string error;  // empty: passes
  };
  // Position 0 counts as a multiple of 4096, so a loop is tested at its first step. When both
  // stops apply, the timeout is the one reported. A cancel obeys the same stride: it is seen at
  // 4096 and passed over at 4097.
  const Case cases[] = {
      {"position 4096 after the deadline", true, false, 4096, std::string(kQueryTimeoutMessage)},
      {"position 0 is tested", true, false, 0, std::string(kQueryTimeoutMessage)},
      {"deadline before cancel", true, true, 8192, std::string(kQueryTimeoutMessage)},
      {"cancel alone", false, true, 4096, std::string(kQueryCancelledMessage)},
      {"cancel between strides", false, true, 4097, ""},
      {"nothing to stop", false, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const storage::Deadline deadline = c.past_deadline ? passed_deadline() : std::nullopt;
    auto executor = CypherExecutor::with_params(graph, kNoLoopParams, deadline);
    // The flag is shared by the cases and the executor holds its address, so it is set anew before
    // each check.
    cancel = c.cancelled;
    executor.cancel = &cancel;
    const auto checked = executor.check_interrupt_periodic(c.position);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// Every kind of first clause, so the check is shown to come before any dispatch or shortcut.
const char* const kFirstClauseKinds[] = {
    "RETURN 1",
    "WITH 1 AS x RETURN x",
    "UNWIND [1, 2] AS x RETURN x",
    "MATCH (n) RETURN n",
    "MATCH (n) WHERE n.x = 1 RETURN n",
    "OPTIONAL MATCH (n) RETURN n",
    "CALL { RETURN 1 AS y } RETURN y",
    "LOAD CSV FROM 'rows.csv' AS row RETURN row",
    "CREATE (n:Person)",
    "CALL db.labels()",
};

TEST(ClauseLoop, AStopSetBeforeTheRunFailsTheFirstClause) {
  std::atomic<bool> cancel{true};
  DirGraph graph;
  // The cancel flag is set in both passes, so the second one also shows that a passed deadline
  // takes precedence over a cancel.
  for (const bool past_deadline : {false, true}) {
    auto executor = CypherExecutor::with_params(graph, kNoLoopParams, past_deadline ? passed_deadline() : std::nullopt);
    executor.cancel = &cancel;
    const std::string_view expected = past_deadline ? kQueryTimeoutMessage : kQueryCancelledMessage;
    for (const char* text : kFirstClauseKinds) {
      SCOPED_TRACE(text);
      const ast::CypherQuery query = cypher::testing::parsed_query(text);
      std::vector<ClauseStats> profile;
      const auto result = executor.execute_clauses_profiled(query, ResultSet{}, &profile);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), expected);
      // A clause stopped before its dispatch leaves no entry, so a profile lists clauses that ran.
      EXPECT_TRUE(profile.empty());
    }
  }
}

TEST(ClauseLoop, ACallSubqueryStartsTheQueryOnlyAtTheFirstPosition) {
  // First, the body's rows become the query's rows; after a clause that left no rows, it joins
  // nothing.
  struct Case {
    const char* query;
    std::size_t rows;
  };
  // UNWIND [] leaves zero rows before the second CALL. Treating that empty set as the start of the
  // query would wrongly give one row.
  const Case cases[] = {
      {"CALL { RETURN 1 AS y } RETURN y", 1},
      {"UNWIND [] AS x CALL { RETURN 1 AS y } RETURN y", 0},
  };
  DirGraph graph;
  const auto executor = CypherExecutor::with_params(graph, kNoLoopParams, std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto result = executor.execute_with_cap(cypher::testing::parsed_query(c.query), std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->rows.size(), c.rows);
  }
}

// Without a MATCH there is no input row, so the loop supplies one for RETURN to evaluate against.
// An unaliased item is named by its text, hence the column "1", and finished rows are read by
// position.
TEST(ClauseLoop, AReturnOfConstantsRunsOnceFromTheSeedRow) {
  DirGraph graph;
  const auto executor = CypherExecutor::with_params(graph, kNoLoopParams, std::nullopt);
  const auto result = executor.execute_with_cap(cypher::testing::parsed_query("RETURN 1, 'a' AS b"), std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->columns, (std::vector<std::string>{"1", "b"}));
  ASSERT_EQ(result->rows.size(), 1u);
  EXPECT_EQ(datatypes::debug_string(result->rows[0][0]), "Int64(1)");
  EXPECT_EQ(datatypes::debug_string(result->rows[0][1]), "String(\"a\")");
}

TEST(ClauseLoop, ExecuteWithCapStampsTheCapProfileAndWarnings) {
  DirGraph graph;
  const auto executor = CypherExecutor::with_params(graph, kNoLoopParams, std::nullopt);
  ::testing::internal::CaptureStderr();
  // The text goes to a captured stderr, to keep the test's output quiet; the warning is listed in
  // the executor as well.
  executor.warn("first");
  ::testing::internal::GetCapturedStderr();
  executor.record_retrieval(RetrievalDiagnostics::exact("no_index"));
  ast::CypherQuery query;
  // The query has no clauses, so the profile must be present because it was asked for, and empty
  // because nothing ran.
  query.profile = true;
  const auto result = executor.execute_with_cap(query, 10);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->columns.empty());
  EXPECT_TRUE(result->rows.empty());
  EXPECT_FALSE(result->mutation_stats.has_value());
  ASSERT_TRUE(result->profile.has_value());
  EXPECT_TRUE(result->profile->empty());
  ASSERT_TRUE(result->diagnostics.has_value());
  // The cap of 10 is reported even though it cut nothing; truncated_from stays empty in that case.
  EXPECT_EQ(result->diagnostics->row_limit, 10u);
  EXPECT_FALSE(result->diagnostics->truncated_from.has_value());
  EXPECT_EQ(result->diagnostics->warnings, std::vector<std::string>{"first"});
  EXPECT_EQ(result->diagnostics->retrieval, std::vector{RetrievalDiagnostics::exact("no_index")});
  EXPECT_TRUE(executor.warnings().empty()) << "the lists move into the result";
  EXPECT_TRUE(executor.retrieval().empty());

  // The same executor runs again. Its lists were emptied by the first result, so without a cap
  // there is nothing left to report.
  const auto plain = executor.execute_with_cap(ast::CypherQuery{}, std::nullopt);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_FALSE(plain->profile.has_value());
  EXPECT_FALSE(plain->diagnostics.has_value()) << "nothing to report makes no diagnostics";
}

// 400 nodes: two patterns over them make 160,000 rows, past a budget of 100,000 work units,
// so a statement that made them would fail.
DirGraph four_hundred_nodes() {
  DirGraph graph;
  // k equals the node's id, from 0 to 399, so the smallest k is known to be 0.
  for (std::int64_t i = 0; i < 400; ++i) dir_graph::testing::add_node(graph, "T", Value::int64(i), {{"k", Value::int64(i)}});
  return graph;
}

TEST(ClauseLoop, ALimitOfNoneAnswersTheColumnsWithoutMakingRows) {
  const DirGraph graph = four_hundred_nodes();
  // Four patterns would make 400^4, or 25,600,000,000 rows. A limit of 0 after the aggregate
  // removes its row, while a limit of 0 before it still gives one row with count 0. The last case
  // has a limit of 1 and stays within the budget, so it shows that a real limit still reads and
  // sorts rows.
  const std::pair<const char*, const char*> cases[] = {
      {"MATCH (a), (b), (c), (d) RETURN a, b LIMIT 0", "a b "},
      {"MATCH (a), (b), (c), (d) WHERE a.k < b.k RETURN a.k AS k ORDER BY k LIMIT 0", "k "},
      {"MATCH (a), (b), (c), (d) RETURN count(*) AS n LIMIT 0", "n "},
      {"MATCH (a), (b), (c), (d) WITH a LIMIT 0 RETURN count(*) AS n", "n Int64(0) | "},
      {"WITH 1 AS x MATCH (a), (b), (c), (d) RETURN x, a LIMIT 0", "x a "},
      {"UNWIND range(1, 100000000000) AS x RETURN x LIMIT 0", "x "},
      {"MATCH (a) RETURN a.k AS k ORDER BY k LIMIT 1", "k Int64(0) | "},
  };
  session::ExecuteOptions small_budget;
  small_budget.max_work_units = 100'000;
  for (const auto& [query, answer] : cases) {
    EXPECT_EQ(testing::result_text(graph, query, small_budget), answer) << query;
  }
  // The control: the same budget does refuse 160,000 rows, so the answers above cannot come from a
  // budget too large to matter.
  EXPECT_TRUE(testing::result_text(graph, "MATCH (a), (b) RETURN a, b", small_budget).starts_with("error: "))
      << "two patterns alone pass the budget when no limit drops their rows";
}

// Only reads are left unmade: a write before the limit still runs, over every row.
TEST(ClauseLoop, AWriteBeforeALimitOfNoneStillRuns) {
  DirGraph graph = four_hundred_nodes();
  const auto written = session::execute_mut(graph, "MATCH (a) CREATE (:Copy {k: a.k}) WITH a LIMIT 0 RETURN a", {});
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_TRUE(written->result.rows.empty());
  // 400 originals and 400 copies: the limit cuts what is returned, not the rows that CREATE has
  // already worked on.
  EXPECT_EQ(graph.backend.node_count(), 800u);
}

TEST(ExecutorRecord, WithParamsDefaults) {
  DirGraph graph;
  const QueryParams params = {{"p", Value::int64(1)}};
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  // Addresses are compared, so this holds the rule that the executor refers to the caller's graph
  // and params and both must outlive it.
  EXPECT_EQ(&executor.graph, &graph);
  EXPECT_EQ(&executor.params, &params);
  // A budget object exists even when no limit was given, so code can use it without a null test.
  ASSERT_NE(executor.budget, nullptr);
  EXPECT_FALSE(executor.budget->max_work_units().has_value());
  EXPECT_TRUE(std::holds_alternative<load_csv::Disabled>(executor.csv_import));
  EXPECT_FALSE(executor.row_limit.has_value());
  EXPECT_EQ(executor.cancel, nullptr);
  EXPECT_TRUE(executor.lazy_results);
  EXPECT_FALSE(executor.parallel);
}

TEST(ExecutorRecord, AliasKeysHoldEveryDeclaredAliasOnce) {
  DirGraph graph;
  // The name "name" is declared for both Track and Album, and must appear once in the set of two
  // keys.
  graph.id_field_aliases->emplace("Track", "track_id");
  graph.title_field_aliases->emplace("Track", "name");
  graph.title_field_aliases->emplace("Album", "name");
  const auto executor = CypherExecutor::with_params(graph, kNoLoopParams, std::nullopt);
  std::vector<const AliasKeySet*> seen(8);
  std::vector<std::thread> threads;
  // Eight threads ask for the set at about the same time. Each captures its own copy of i, since
  // the loop goes on changing it, and writes its own slot, so the vector needs no lock.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &executor.alias_keys(); });
  for (std::thread& thread : threads) thread.join();
  // Equal addresses prove that the threads share one set; equal contents alone would not rule out
  // several.
  for (const AliasKeySet* keys : seen) EXPECT_EQ(keys, seen.front()) << "one set, built once";
  EXPECT_EQ(*seen.front(), (AliasKeySet{storage::InternedKey::from_name("track_id"),
                                        storage::InternedKey::from_name("name")}));
}

TEST(ExecutorDiagnostics, WarnPrintsAndListsARepeatedWarningOnce) {
  DirGraph graph;
  const auto executor = CypherExecutor::with_params(graph, kNoLoopParams, std::nullopt);
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Sixteen calls with two distinct texts. Looking a warning up and adding it must be one step,
    // or two threads could both find it missing and print it twice.
    threads.emplace_back([&] {
      executor.warn("slow scan");
      executor.warn("other");
    });
  }
  for (std::thread& thread : threads) thread.join();
  // A repeat after the threads have ended is still within the capture, so it would show in the
  // printed text.
  executor.warn("slow scan");
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // Either order of the two lines is accepted, but not a repeat or a line broken by another
  // thread.
  const bool each_once =
      printed == "\twarning: slow scan\n\twarning: other\n" || printed == "\twarning: other\n\twarning: slow scan\n";
  EXPECT_TRUE(each_once) << printed;
  const auto listed = executor.warnings();
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "slow scan"), 1);
}

TEST(ExecutorDiagnostics, RecordsAreListedOnceInFirstOrder) {
  DirGraph graph;
  const auto executor = CypherExecutor::with_params(graph, kNoLoopParams, std::nullopt);
  const auto no_index = RetrievalDiagnostics::exact("no_index");
  const auto stale = RetrievalDiagnostics::exact("stale_index");
  // Differs from no_index in its store alone. Records are compared whole, so it is an entry of its
  // own and not a duplicate.
  auto stored = no_index;
  stored.store = "Track.embedding";
  // Five records give three entries: the third and the fifth repeat earlier ones, and the rest
  // keep the order in which they first came.
  for (const auto& record : {no_index, stale, no_index, stored, stale}) executor.record_retrieval(record);
  EXPECT_EQ(executor.retrieval(), (std::vector{no_index, stale, stored}));
}

TEST(ExecutorDiagnostics, AbsorbingANestedRunSkipsWhatIsListed) {
  DirGraph graph;
  const auto outer = CypherExecutor::with_params(graph, kNoLoopParams, std::nullopt);
  const auto inner = CypherExecutor::with_params(graph, kNoLoopParams, std::nullopt);
  const auto no_index = RetrievalDiagnostics::exact("no_index");
  const auto stale = RetrievalDiagnostics::exact("stale_index");
  ::testing::internal::CaptureStderr();
  // Duplicates are found within one executor, so "shared" is printed once by each of the two runs.
  outer.warn("shared");
  inner.warn("shared");
  inner.warn("inner only");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\twarning: shared\n\twarning: shared\n\twarning: inner only\n");
  outer.record_retrieval(no_index);
  inner.record_retrieval(stale);
  inner.record_retrieval(no_index);

  ::testing::internal::CaptureStderr();
  outer.absorb_warnings(inner);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "absorbed warnings were printed by their own run";
  EXPECT_EQ(outer.warnings(), (std::vector<std::string>{"shared", "inner only"}));
  // The outer run's own record stays first, the inner stale is appended, and the inner no_index is
  // dropped as already listed.
  EXPECT_EQ(outer.retrieval(), (std::vector{no_index, stale}));
  // The nested lists are moved out, so absorbing the same run again would add nothing.
  EXPECT_TRUE(inner.warnings().empty());
  EXPECT_TRUE(inner.retrieval().empty());

  CypherResult nested;
  nested.diagnostics.emplace();
  // The other way in: a nested result whose lists have already left its executor. "inner only"
  // came with the earlier absorption, so just the second text is new.
  nested.diagnostics->warnings = {"inner only", "from the result"};
  auto with_store = stale;
  with_store.store = "Track.embedding";
  nested.diagnostics->retrieval = {stale, with_store};
  outer.absorb_diagnostics(nested);
  // A result without diagnostics is accepted and changes nothing.
  outer.absorb_diagnostics(CypherResult{});
  EXPECT_EQ(outer.warnings(), (std::vector<std::string>{"shared", "inner only", "from the result"}));
  EXPECT_EQ(outer.retrieval(), (std::vector{no_index, stale, with_store}));
}

TEST(ExecutorDiagnostics, AttachingMovesTheListsIntoTheResult) {
  DirGraph graph;
  const auto executor = CypherExecutor::with_params(graph, kNoLoopParams, std::nullopt);
  const auto no_index = RetrievalDiagnostics::exact("no_index");
  const auto stale = RetrievalDiagnostics::exact("stale_index");
  ::testing::internal::CaptureStderr();
  executor.warn("run warning");
  ::testing::internal::GetCapturedStderr();
  executor.record_retrieval(no_index);
  executor.record_retrieval(stale);
  CypherResult result;
  result.diagnostics.emplace();
  // What the result already holds from preparation stays in front and the run's entries follow, so
  // stale remains first and is not added again.
  result.diagnostics->warnings = {"preparation warning"};
  result.diagnostics->retrieval = {stale};
  executor.attach_runtime_diagnostics(result);
  EXPECT_EQ(result.diagnostics->warnings, (std::vector<std::string>{"preparation warning", "run warning"}));
  EXPECT_EQ(result.diagnostics->retrieval, (std::vector{stale, no_index}));
  EXPECT_TRUE(executor.warnings().empty());
  EXPECT_TRUE(executor.retrieval().empty());

  CypherResult empty;
  // The lists were emptied by the first attachment. Attaching nothing must not create diagnostics,
  // so a caller can take their presence as a sign of something to report.
  executor.attach_runtime_diagnostics(empty);
  EXPECT_FALSE(empty.diagnostics.has_value());
}

// Entries are matched by index and not by name: {"Unwind", 10, 20, 30} plus {"Other", 1, 2, 3}
// gives Unwind 11, 22, 33. Positions beyond the end of the accumulated list are appended, and
// those the batch lacks stay as they are.
TEST(MergeProfile, AddsByPositionAndAppendsTheRest) {
  struct Case {
    const char* name;
    std::vector<ClauseStats> accumulated;
    std::vector<ClauseStats> batch;
    std::vector<ClauseStats> merged;
  };
  const Case cases[] = {
      {"into nothing", {}, {{"Return", 1, 2, 3}}, {{"Return", 1, 2, 3}}},
      {"position by position, names kept",
       {{"Unwind", 10, 20, 30}, {"Return", 1, 1, 1}},
       {{"Other", 1, 2, 3}, {"Return", 4, 5, 6}},
       {{"Unwind", 11, 22, 33}, {"Return", 5, 6, 7}}},
      {"a longer batch", {{"A", 1, 1, 1}}, {{"A", 1, 1, 1}, {"B", 2, 2, 2}}, {{"A", 2, 2, 2}, {"B", 2, 2, 2}}},
      {"a shorter batch", {{"A", 1, 1, 1}, {"B", 2, 2, 2}}, {{"A", 1, 1, 1}}, {{"A", 2, 2, 2}, {"B", 2, 2, 2}}},
  };
  // Turns the stats into one line of text, so a failure prints the names and numbers of both
  // sides.
  const auto shown = [](const std::vector<ClauseStats>& stats) {
    std::string text;
    for (const ClauseStats& s : stats) {
      text += fmt::format("{}:{}/{}/{} ", s.clause, s.rows_in, s.rows_out, s.elapsed_us);
    }
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // merge_profile changes its first argument in place, so it gets a copy of the const case.
    auto accumulated = c.accumulated;
    merge_profile(accumulated, c.batch);
    EXPECT_EQ(shown(accumulated), shown(c.merged));
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
