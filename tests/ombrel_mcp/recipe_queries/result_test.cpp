/*
 * Calls the run_recipe_query route as a client would and checks the structured content it returns,
 * for refusals as well as results. run_call makes the call and checks the error flag, and the
 * pieces of the answer are then compared as compact JSON text. Some tests also reach behind the
 * route: they record a failed rebuild in the shared state, run a stored query directly on the
 * engine, or hook the execute_read seam to count or hold engine runs. GoogleTest builds a new
 * fixture for each test, so such changes do not carry over.
 */
#include "ombrel_mcp/recipe_queries/result.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/session/execute_options.hpp"
#include "ombrel_mcp/recipe_queries/recipe_fixture.hpp"
#include "ombrel/param/json_conversion.hpp"
#include "ombrel_mcp/tools/cypher_exec.hpp"
#include "ombrel_mcp/tools/json_bridge.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"
#include "ombrel_mcp/tools/seam.hpp"

namespace ombrel_mcp::recipe_queries {
namespace {

using common::json::Value;

// A null pointer becomes "(absent)", which is not valid JSON and so cannot be mistaken for a real
// value. A missing member then gives a readable mismatch instead of a null dereference.
std::string text_or_absent(const Value* value) { return value ? value->to_text(common::json::Layout::kCompact) : "(absent)"; }

// The structured content of a run_recipe_query call with `arguments`, checking its error flag.
Value run_call(const vireo::server::server::McpServer& server, std::string_view arguments, bool is_error) {
  const auto result = testing::call(server, "run_recipe_query", testing::json(arguments));
  // Only an EXPECT, so the content is still returned and the caller's own checks can show what
  // came back instead.
  EXPECT_EQ(result.is_error, is_error) << arguments;
  return testing::content_of(result);
}

// The details are compared as text, so a row must write them compactly and with their keys in byte
// order.
struct ErrorCase {
  const char* name;
  std::string_view arguments;
  std::string_view code;
  std::string_view details;  // compact text
};

void expect_errors(const vireo::server::server::McpServer& server, std::span<const ErrorCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value envelope = run_call(server, c.arguments, true);
    // Guards the dereference on the next line. A failure leaves this helper and skips its
    // remaining rows, but the calling test goes on.
    ASSERT_NE(envelope.find("code"), nullptr);
    EXPECT_EQ(*envelope.find("code"), Value::string(std::string(c.code)));
    EXPECT_EQ(text_or_absent(envelope.find("details")), c.details);
  }
}

class Run : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, and the server needs both state and
  // catalog, so it has to stay last. The server receives a copy of state, yet updates made later
  // through this member must reach it: the stale graph test depends on the copies sharing their
  // contents.
  tools::GraphState state = testing::tracks_state();
  std::shared_ptr<const RecipeCatalog> catalog = testing::shared_catalog(testing::kCatalogJson);
  std::shared_ptr<vireo::server::server::McpServer> server = testing::recipe_server(state, catalog);
};

TEST_F(Run, Table) {
  // The first two rows bracket the row limit: LIMIT 201 is one row too many, and the unlimited
  // query reports all 250 rows, not a count cut off at 201. Recipe s has a query q, but r does
  // not, so a query is looked up only within the named recipe. 9223372036854775808 is 2^63, one
  // past the largest signed 64-bit integer, and draws two issues for the same path. The broken
  // query divides by the 0 in xs, so it passes validation and fails only while running.
  const ErrorCase cases[] = {
      {"201 rows", R"({"recipe": "r", "query": "limited", "variables": {"n": 201}})", "result_limit_exceeded",
       R"({"limit":200,"observed_count":201,"query":"limited","recipe":"r"})"},
      {"250 rows", R"({"recipe": "r", "query": "all", "variables": {}})", "result_limit_exceeded",
       R"({"limit":200,"observed_count":250,"query":"all","recipe":"r"})"},
      {"a query of another recipe", R"({"recipe": "r", "query": "q", "variables": {}, "include_cypher": true})",
       "unknown_query", R"({"query":"q","recipe":"r"})"},
      {"the empty recipe name", R"({"recipe": "", "query": "q", "variables": {}})", "unknown_recipe",
       R"({"recipe":""})"},
      {"no variables", R"({"recipe": "r", "query": "none"})", "invalid_request",
       R"({"reason":"missing field `variables`"})"},
      {"wrong, missing and unknown variables", R"({"recipe": "r", "query": "typed", "variables": {"ns": ["a"], "zz": 1}})",
       "invalid_variables",
       R"({"issues":[{"category":"missing","message":"$.title is required","path":"$.title"},)"
       R"({"category":"wrong_type","message":"$.ns[0] must have type integer","path":"$.ns[0]"},)"
       R"({"category":"unknown","message":"$.zz is not an allowed property","path":"$.zz"}],)"
       R"("missing":["title"],"query":"typed","recipe":"r","unknown":["zz"]})"},
      {"an integer past the signed range", R"({"recipe": "r", "query": "limited", "variables": {"n": 9223372036854775808}})",
       "invalid_variables",
       R"({"issues":[{"category":"integer_range","message":"$.n integer is outside Ombrel's exact signed 64-bit range",)"
       R"("path":"$.n"},{"category":"wrong_type","message":"$.n must have type integer","path":"$.n"}],)"
       R"("missing":[],"query":"limited","recipe":"r","unknown":[]})"},
      {"a query failing as it runs", R"({"recipe": "r", "query": "broken", "variables": {"xs": [0]}})", "query_failed",
       R"({"cause":{"category":"cypher_execution","message":"Cypher execution error: Integer division by zero",)"
       R"("ombrel_code":"CypherExecution"},)"
       R"("query":"broken","recipe":"r"})"},
  };
  expect_errors(*server, cases);

  // Index 2 is the row asking recipe r for q, so it must be adjusted if rows are inserted before
  // that one. The call sets include_cypher, yet neither cypher nor parameters may appear, as no
  // stored query was found.
  const Value unknown = run_call(*server, cases[2].arguments, true);
  EXPECT_EQ(text_or_absent(unknown.find("message")), R"("Unknown query \"q\" in recipe \"r\".")");
  EXPECT_EQ(unknown.find("cypher"), nullptr);
  EXPECT_EQ(unknown.find("parameters"), nullptr);
  // The same 201-row refusal, now with include_cypher. The query text keeps its $n, and the value
  // 201 is reported separately under parameters.
  const Value audited =
      run_call(*server, R"({"recipe": "r", "query": "limited", "variables": {"n": 201}, "include_cypher": true})", true);
  EXPECT_EQ(text_or_absent(audited.find("message")),
            R"("Recipe query returned 201 rows, exceeding the 200-row MCP payload limit.")");
  EXPECT_EQ(text_or_absent(audited.find("cypher")), R"("MATCH (t:Track) RETURN t.n AS n ORDER BY n LIMIT $n")");
  EXPECT_EQ(text_or_absent(audited.find("parameters")), R"({"n":201})");
}

TEST_F(Run, Successes) {
  // Exactly 200 rows is the largest result that still passes; the error table shows 201 being
  // refused.
  const Value limited = run_call(*server, R"({"recipe": "r", "query": "limited", "variables": {"n": 200}})", false);
  EXPECT_EQ(text_or_absent(limited.find("recipe")), R"("r")");
  EXPECT_EQ(text_or_absent(limited.find("query")), R"("limited")");
  EXPECT_EQ(limited.find("cypher"), nullptr);
  EXPECT_EQ(limited.find("parameters"), nullptr);
  // This pointer, like rows and diagnostics below, points into limited, which therefore has to
  // stay alive and unchanged while they are used.
  const Value* result = limited.find("result");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(text_or_absent(result->find("row_count")), "200");
  EXPECT_EQ(text_or_absent(result->find("columns")), R"(["n"])");
  const auto& rows = *result->find("rows")->as_array();
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(text_or_absent(&rows.front()), "[1]");
  EXPECT_EQ(text_or_absent(&rows.back()), "[200]");
  const Value* diagnostics = result->find("diagnostics");
  ASSERT_NE(diagnostics, nullptr);
  std::vector<std::string> keys;
  for (const auto& [key, member] : *diagnostics->as_object()) keys.push_back(key);
  // Comparing the whole key list makes an added key fail as well as a lost one. The timings and
  // limits are checked for presence only, since elapsed_ms differs from run to run.
  EXPECT_EQ(keys, (std::vector<std::string>{"elapsed_ms", "retrieval", "row_limit", "timeout_ms", "total_rows",
                                            "warnings"}));
  EXPECT_EQ(text_or_absent(diagnostics->find("retrieval")), "[]");
  EXPECT_EQ(text_or_absent(diagnostics->find("warnings")), "[]");

  // Title T7 and the numbers 7 and 8 together match one node: track 8 is in the list but is titled
  // T8, so only [7,"T7"] remains.
  const std::string_view sent =
      R"({"recipe": "r", "query": "typed", "include_cypher": true, "variables": {"title": "T7", "ns": [7, 8]}})";
  const Value typed = run_call(*server, sent, false);
  EXPECT_EQ(text_or_absent(typed.find("cypher")),
            R"("MATCH (t:Track) WHERE t.title = $title AND t.n IN $ns RETURN t.n AS n, t.title AS title")");
  // The variables were sent with title before ns, while sorted() puts ns first, so the expected
  // value is sorted before the comparison.
  EXPECT_EQ(*typed.find("parameters"), testing::json(sent).find("variables")->sorted());
  EXPECT_EQ(text_or_absent(typed.find("result")->find("rows")), R"([[7,"T7"]])");
  EXPECT_EQ(text_or_absent(typed.find("result")->find("columns")), R"(["n","title"])");

  // With include_cypher set, empty variables are reported as an empty object and not left out.
  const Value none = run_call(*server, R"({"recipe": "r", "query": "none", "variables": {}, "include_cypher": true})", false);
  EXPECT_EQ(text_or_absent(none.find("parameters")), "{}");
  EXPECT_EQ(text_or_absent(none.find("result")->find("rows")), "[[1]]");
}

// Runs the same stored query twice, once through the route and once directly on the engine, and
// expects the same cells. The expected cells are computed and not written down, so the test checks
// agreement with the bridge rather than a fixed spelling.
TEST_F(Run, CellsAreWhatTheJsonBridgeMakesOfTheEngineValues) {
  const Value ran = run_call(*server, R"({"recipe": "r", "query": "values", "variables": {}})", false);
  const auto& query = catalog->recipes.at("r").queries.at("values");
  // The optional is dereferenced without a check because tracks_state has filled the active graph.
  const auto outcome = state.active().read([&](const std::optional<tools::ActiveGraph>& active) {
    return tools::execute_cypher_inner(active->graph, query.cypher, {}, {});
  });
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->result.rows.size(), 1u);
  Value::Array bridged;
  for (const auto& cell : outcome->result.rows[0]) {
    bridged.push_back(tools::from_engine_json(ombrel::param::ombrel_value_to_json(cell)));
  }
  // Wraps the cells in a second array, since the route returns a list of rows even when there is
  // one.
  const Value rows = Value::array({Value::array(std::move(bridged))});
  EXPECT_EQ(text_or_absent(ran.find("result")->find("rows")), text_or_absent(&rows));
  EXPECT_EQ(text_or_absent(ran.find("result")->find("columns")),
            R"(["t","f","big","nz","p","s","nested","top","neg"])");
}

// Uses TEST and not the fixture because it needs a state without a graph. Both rows call the same
// query and differ only in n: "ten" must be reported as a wrong type, and only the valid 3 gets as
// far as the missing graph. With the checks swapped, both rows would give no_active_graph.
TEST(RunWithoutGraph, ValidationComesFirst) {
  const auto server = testing::recipe_server(tools::GraphState::create(std::nullopt),
                                             testing::shared_catalog(testing::kCatalogJson));
  const ErrorCase cases[] = {
      {"invalid variables", R"({"recipe": "r", "query": "limited", "variables": {"n": "ten"}})", "invalid_variables",
       R"({"issues":[{"category":"wrong_type","message":"$.n must have type integer","path":"$.n"}],)"
       R"("missing":[],"query":"limited","recipe":"r","unknown":[]})"},
      {"valid variables", R"({"recipe": "r", "query": "limited", "variables": {"n": 3}})", "no_active_graph",
       R"({"query":"limited","recipe":"r"})"},
  };
  expect_errors(*server, cases);
}

TEST_F(Run, StaleGraphIsRefusedWithoutRunningTheQuery) {
  state.rebuild_status().update([](tools::RebuildStatus& status) {
    status.message = "hook exploded";
    // The path and the 1 are the same values that tracks_state gives the active graph as display
    // path and load generation.
    status.target = tools::WorkspaceGraphTarget{"/work/repo", std::nullopt, 1};
    status.failed_at = std::chrono::system_clock::time_point(std::chrono::seconds(1738314307));  // 2025-01-31T09:05:07Z
    // Three failures reach the retry limit of 3, hence the reason hot_fail in the expected
    // details.
    status.consecutive_failures = 3;
  });
  // Declared before the seam, so it outlives the hook that refers to it.
  std::atomic<int> engine_calls = 0;
  const tools::ScopedSeam<ombrel::graph::session::ExecuteOptions> seam(
      tools::execute_read_seam(), [&](const ombrel::graph::session::ExecuteOptions&) { ++engine_calls; });
  const ErrorCase cases[] = {
      {"hot fail", R"({"recipe": "r", "query": "none", "variables": {}})", "stale_graph",
       R"({"consecutive_failures":3,"failed_at":"2025-01-31T09:05:07Z","failure_message":"hook exploded",)"
       R"("query":"none","reason":"hot_fail","recipe":"r","recovery":"Fix the workspace build failure or trigger a )"
       R"(new relevant filesystem event, then retry.","retry_limit":3})"},
  };
  expect_errors(*server, cases);
  // The graph is still loaded and this query succeeds in the Successes test, so a count of zero
  // shows that the refusal came before the engine was reached.
  EXPECT_EQ(engine_calls.load(), 0);
}

// Holds one run inside the engine and shows that a listing and a second run finish meanwhile. If
// the first run blocked them, the test would hang rather than report a failure.
TEST_F(Run, Concurrency) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first = true;
  const tools::ScopedSeam<ombrel::graph::session::ExecuteOptions> seam(
      tools::execute_read_seam(), [&](const ombrel::graph::session::ExecuteOptions&) {
        // exchange returns true just once, so only the first run waits. Later runs pass straight
        // through; a second set_value on entered would throw.
        if (!first.exchange(false)) return;
        entered.set_value();
        released.wait();
      });
  // launch::async is required, as a deferred call would not start before get and the wait on
  // entered would never end. The future's destructor waits for the thread, so leaving the test
  // before release is set would hang; keep ASSERT macros out of that stretch.
  auto held = std::async(std::launch::async, [&] {
    return run_call(*server, R"({"recipe": "r", "query": "limited", "variables": {"n": 3}})", false);
  });
  // Makes sure the first run is the one being held before any other call is made.
  entered.get_future().wait();
  const Value listing = testing::content_of(testing::call(*server, "list_recipe_queries", std::nullopt));
  EXPECT_EQ(listing.find("recipes")->as_array()->size(), 2u);
  // This run goes through the same hook as the held one, so it shows two engine runs overlapping
  // and not merely the listing.
  const Value second = run_call(*server, R"({"recipe": "s", "query": "q", "variables": {}})", false);
  EXPECT_EQ(text_or_absent(second.find("result")->find("rows")), "[[2]]");
  // A zero wait only polls, and a timeout means that the held call has not finished, so the calls
  // above really ran alongside it.
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the first run is still held";
  // Must come before held.get(), which would otherwise wait for a thread that is itself waiting
  // for this signal.
  release.set_value();
  EXPECT_EQ(text_or_absent(held.get().find("result")->find("row_count")), "3");
}

}  // namespace
}  // namespace ombrel_mcp::recipe_queries
