/*
 * Checks when preparing a statement makes a new plan and when a stored one is served, and which
 * warnings or errors come out of it. Reuse is measured by reading the preparation counters before
 * and after some calls and comparing only the difference, so counts left by earlier tests do not
 * matter. Warnings are checked on two paths, the text written to stderr and the list handed back
 * to the caller. Each test builds its own people graph, and stderr capture is opened just before
 * the calls and closed before anything can leave the test.
 */
#include "ombrel/graph/session/prepare.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "ombrel/graph/session/execute.hpp"
#include "session_graph.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::Value;
using testing::people_graph;
using Texts = std::vector<std::string>;

// How many plans the calls of `run` made.
template <class Run>
std::uint64_t plans_made(Run run) {
  const PreparationCounts before = preparation_counts();
  run();
  const PreparationCounts after = preparation_counts();
  // Equal growth of both counters lets the returned number stand for parses as well as plans.
  // EXPECT is needed here because an ASSERT can only be used in a function returning void.
  EXPECT_EQ(after.parses - before.parses, after.plans - before.plans) << "every parse here goes on to plan";
  return after.plans - before.plans;
}

void prepare_ok(const dir_graph::DirGraph& graph, const std::string& text, const ExecuteOptions& options) {
  const auto prepared = prepare(graph, text, options);
  EXPECT_TRUE(prepared) << text << ": " << (prepared ? "" : prepared.error().message());
}

// An empty list gives an empty string, so the same comparison also proves that nothing was
// printed.
std::string printed(const Texts& warnings) {
  std::string lines;
  for (const std::string& warning : warnings) lines += "\twarning: " + warning + "\n";
  return lines;
}

// The first run plans and the second is served, so a warning tied to the planning step alone would
// be missing from the second run.
TEST(PlanCacheUse, ARepeatedReadIsPlannedOnceAndWarnsOnEveryRun) {
  auto stored = people_graph();
  const auto& graph = stored.graph();
  const std::string text = "MATCH (n:Persn) RETURN n.name";
  const Texts warnings = {
      "MATCH references unknown node label 'Persn' — the graph has no such type, so this pattern returns no rows. "
      "Did you mean 'Person'?"};
  const PreparationCounts before = preparation_counts();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ::testing::internal::CaptureStderr();
    const auto outcome = execute_read(graph, text, ExecuteOptions{});
    // The capture ends before the ASSERT lines, which return from the test on failure. GoogleTest
    // allows one stderr capture at a time, so one left open would break the next test that starts
    // its own.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), printed(warnings));
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_TRUE(outcome->result.rows.empty());
    ASSERT_TRUE(outcome->result.diagnostics);
    EXPECT_EQ(outcome->result.diagnostics->warnings, warnings);
  }
  const PreparationCounts after = preparation_counts();
  // Two runs, one parse: the served run skips parsing as well as planning.
  EXPECT_EQ(after.parses - before.parses, 1u);
  EXPECT_EQ(after.plans - before.plans, 1u);
}

// Each case prepares the same text twice with the same options. One plan means the second call was
// served from the cache, two mean that neither call left anything the other could use.
TEST(PlanCacheUse, WhatKeepsAPlanOutOfTheCache) {
  auto stored = people_graph();
  auto& graph = stored.graph();
  // Set before the first prepare, because this edit leaves graph.generation alone and stored plans
  // depend on that number, as the end of the test shows. It is what makes comparing p with the
  // text 'x' a type mismatch.
  graph.ddl_property_type_constraints["Person"]["p"] = constraints::DeclaredType::Integer;
  const QueryParams params = {{"x", Value::int64(1)}};
  const languages::cypher::planner::DisabledPasses disabled = {"fold_or_to_in"};
  const languages::cypher::planner::DisabledPasses none_disabled;
  const std::vector<languages::cypher::ValueCodec> codecs = testing::p_codecs();
  ExecuteOptions plain;
  ExecuteOptions lazy;
  lazy.lazy_results = true;
  ExecuteOptions with_params;
  with_params.params = params;
  ExecuteOptions with_disabled;
  // The option holds a pointer, so the set has to outlive every call made with it. A pointer to an
  // empty set still counts as plain, which the second case checks.
  with_disabled.disabled_passes = &disabled;
  ExecuteOptions with_empty_disabled;
  with_empty_disabled.disabled_passes = &none_disabled;
  ExecuteOptions with_codecs;
  with_codecs.value_codecs = codecs;
  struct Case {
    const char* name;
    std::string text;
    // A reference, so the options objects are declared ahead of the table and must stay alive
    // while it is used.
    const ExecuteOptions& options;
    std::uint64_t plans_for_two_runs;
  };
  // The aliases a to e keep the texts apart; with one shared text, a plan stored by an earlier
  // case could serve a later one and spoil its count. The CREATE is only prepared, never run, so
  // its two plans do not come from a changed graph.
  const std::vector<Case> cases = {
      {"a plain read", "MATCH (n:Person) RETURN n.name AS a", plain, 1},
      {"an empty disabled set", "MATCH (n:Person) RETURN n.name AS b", with_empty_disabled, 1},
      {"a parameter", "MATCH (n:Person) RETURN n.name AS c", with_params, 2},
      {"a disabled pass", "MATCH (n:Person) RETURN n.name AS d", with_disabled, 2},
      {"a value codec", "MATCH (n:Person) RETURN n.name AS e", with_codecs, 2},
      {"an absent-property warning", "MATCH (n:Person) RETURN n.agee", plain, 2},
      {"a strict type mismatch", "MATCH (n:Person) WHERE n.p = 'x' RETURN n.name", plain, 2},
      {"a writing statement", "CREATE (n:Person {name: 'Carol'})", plain, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    // Some cases warn, so stderr is captured and dropped; only the number of plans matters here.
    EXPECT_EQ(plans_made([&] {
                prepare_ok(graph, c.text, c.options);
                prepare_ok(graph, c.text, c.options);
              }),
              c.plans_for_two_runs);
    ::testing::internal::GetCapturedStderr();
  }
  // The lazy switch is part of the key: each setting keeps an entry of its own.
  const std::string text = "MATCH (n:Person) RETURN n.p";
  // The settings alternate on purpose. A key without the switch would give 1 plan, and entries
  // that replaced each other would give 4; 2 means both stay stored side by side.
  EXPECT_EQ(plans_made([&] {
              prepare_ok(graph, text, plain);
              prepare_ok(graph, text, lazy);
              prepare_ok(graph, text, plain);
              prepare_ok(graph, text, lazy);
            }),
            2u);
  // A committed write moves the graph to a version no plan is stored for.
  ++graph.generation;
  // The same text with the same options was served just above, so this one plan is due to the new
  // generation alone. A count of 0 would mean that a plan for the older graph was served.
  EXPECT_EQ(plans_made([&] { prepare_ok(graph, text, plain); }), 1u);
}

// Both calls use default options, so the second gets the stored plan. Parameters and codecs belong
// to a single call and must not travel with a plan that others share.
TEST(PlanCacheUse, AServedPlanComesWithoutParametersOrCodecs) {
  auto stored = people_graph();
  const auto& graph = stored.graph();
  const std::string text = "MATCH (n:Person) RETURN n.p AS x";
  const auto first = prepare(graph, text, ExecuteOptions{});
  const auto second = prepare(graph, text, ExecuteOptions{});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->query, second->query) << "the cached plan itself is shared";
  EXPECT_EQ(first->warnings, second->warnings);
  EXPECT_TRUE(second->params.empty());
  EXPECT_TRUE(second->result_codecs.empty());
}

TEST(PreparationTexts, Table) {
  auto stored = people_graph();
  const auto& people = stored.graph();
  const dir_graph::DirGraph empty;
  const std::string unknown_rel = "MATCH references unknown relationship type 'KNOWZ' — the graph has no such edge type, ";
  struct Case {
    std::string text;
    const dir_graph::DirGraph& graph;
    Texts warnings;
  };
  // The first two cases share a text but not a graph, so the warnings must follow the graph: one
  // without any types gives none. The relationship cases differ in what can still match: another
  // named type, a path of length zero, or nothing.
  const std::vector<Case> cases = {
      {"MATCH (n:Persn) RETURN n",
       people,
       {"MATCH references unknown node label 'Persn' — the graph has no such type, so this pattern returns no rows. "
        "Did you mean 'Person'?"}},
      {"MATCH (n:Persn) RETURN n", empty, {}},
      {"MATCH (a:Person)-[:KNOWS|KNOWZ]->(b) RETURN a",
       people,
       {unknown_rel + "so that branch matches no edges; the pattern can still return rows via 'KNOWS'. Did you mean "
                      "'KNOWS'?"}},
      {"MATCH (a:Person)-[:KNOWZ*0..2]->(b) RETURN a",
       people,
       {unknown_rel + "so no relationship matches; the pattern can still return its zero-length path. Did you mean "
                      "'KNOWS'?"}},
      {"MATCH (a:Person)-[:KNOWZ]->(b) RETURN a",
       people,
       {unknown_rel + "so this pattern returns no rows. Did you mean 'KNOWS'?"}},
      {"MATCH (n:Person) WHERE n.nme = 'x' RETURN n",
       people,
       {"WHERE references property 'nme' which no Person node has — the comparison is null (always false), so this "
        "filters out every row. Did you mean 'name'?"}},
      {"MATCH (n:Person) RETURN n.nme",
       people,
       {"RETURN projects property 'nme' which no Person node has — every value will be null. Did you mean 'name'?"}},
      {"MATCH (n:Person) WITH n.nme AS x RETURN x",
       people,
       {"WITH projects property 'nme' which no Person node has — every value will be null. Did you mean 'name'?"}},
      {"MATCH (n:Person) RETURN n ORDER BY n.nme",
       people,
       {"ORDER BY sorts on property 'nme' which no Person node has — every key is null, so the sort does nothing. Did "
        "you mean 'name'?"}},
      // Absent properties come first, then the unknown labels.
      {"MATCH (n:Person), (m:Persn) RETURN n.nme",
       people,
       {"RETURN projects property 'nme' which no Person node has — every value will be null. Did you mean 'name'?",
        "MATCH references unknown node label 'Persn' — the graph has no such type, so this pattern returns no rows. "
        "Did you mean 'Person'?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ::testing::internal::CaptureStderr();
    const auto prepared = prepare(c.graph, c.text, ExecuteOptions{});
    // The whole captured text is compared, so an extra, missing or reordered warning fails the
    // case.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), printed(c.warnings));
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(*prepared->warnings, c.warnings);
  }
}

TEST(PreparationTexts, FailuresAreTheCheckersOwnAndPrintNothing) {
  auto stored = people_graph();
  const auto& graph = stored.graph();
  struct Case {
    std::string text;
    // Compared with starts_with, so a message may go on after this text.
    std::string message;  // its start
  };
  // An unknown property inside a node pattern is an error, while the same name in WHERE only warns
  // in the table above. In the syntax case, column 7 counts from 1: MATCH takes 1 to 5, the space
  // 6 and the open parenthesis 7.
  const std::vector<Case> cases = {
      {"MATCH (n:Person) RETURN m", "Schema error: Undefined variable 'm'"},
      {"MATCH (n:$label) RETURN n",
       "Cypher execution error: Missing parameter: $label (used as a label or relationship type)"},
      {"MATCH (n:Person {nme: 'x'}) RETURN n",
       "Schema error: Unknown property 'nme' on Person. Did you mean 'name'?\n  Valid properties: friend, name, p"},
      {"MATCH (n RETURN n",
       "Cypher syntax error at line 1, col 7: Unclosed parenthesis in MATCH pattern: this '(' has no ')' before RETURN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ::testing::internal::CaptureStderr();
    const auto prepared = prepare(graph, c.text, ExecuteOptions{});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(prepared);
    EXPECT_TRUE(prepared.error().message().starts_with(c.message)) << prepared.error().message();
  }
}

}  // namespace
}  // namespace ombrel::graph::session
