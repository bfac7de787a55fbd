/*
 * Pins the exact JSON of recipe error envelopes and the way engine errors are sorted into failure
 * categories. The envelope table builds each case through a RecipeErrorEnvelope factory,
 * serialises it and compares the whole compact text, so a renamed key, a reworded message or an
 * extra field fails the row. The failure cause tests feed OmError values to query_failure_cause_of
 * and look at the resulting fields directly. The two halves meet in the query_failed row, which
 * goes from an engine error to a finished envelope. The tests share no mutable state and need no
 * order.
 */
#include "ombrel_mcp/recipe_queries/errors.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel/datatypes/interner_collision.hpp"
#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/core/budget/caller_advice.hpp"
#include "ombrel/graph/core/budget/ceiling_message.hpp"
#include "ombrel_mcp/recipe_queries/json_fixture.hpp"
#include "ombrel_mcp/recipe_queries/validation.hpp"
#include "ombrel_mcp/recipe_queries/wire.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"

namespace ombrel_mcp::recipe_queries {
namespace {

using common::json::Layout;
using ombrel::datatypes::OmError;
using testing::sorted_json;
using Kind = VariableIssueKind;

// Rows with include_cypher false pass this text too, and their expected JSON has no cypher key, so
// the flag decides and not the argument. The $limit placeholder stays unfilled in the output.
constexpr std::string_view kCypher = "MATCH (t:Track) RETURN t LIMIT $limit";

// The fixed names "r" and "q" are the recipe and query seen in the details of the rows built from
// this request. Variables go through sorted_json, which records a test failure on malformed text
// and then carries on with a default value.
RunRecipeQueryArgs run_request(bool include_cypher, std::string_view variables = "{}") {
  return RunRecipeQueryArgs{"r", "q", sorted_json(variables), include_cypher};
}

// A rebuild failure at 2025-01-31 09:05:07 UTC after `count` failures in a row.
tools::WorkspaceRebuildFailure rebuild_failure(std::uint32_t count) {
  using namespace std::chrono;
  // Hour, minute and second have one digit each, so the expected 2025-01-31T09:05:07Z also checks
  // the zero padding.
  const auto at = sys_days{year{2025} / January / 31} + hours{9} + minutes{5} + seconds{7};
  // The 3 is the limit reported as retry_limit. A count of 3 sets the last flag and its row
  // expects the reason hot_fail; a count of 1 leaves it false and its row expects rebuild_failed.
  return tools::WorkspaceRebuildFailure{"build broke", at, count, 3, count >= 3};
}

// Compact layout leaves no whitespace between tokens, so the result can be compared with the
// literals byte for byte.
std::string envelope_text(const RecipeErrorEnvelope& envelope) { return to_json(envelope).to_text(Layout::kCompact); }

TEST(Envelope, Table) {
  struct Case {
    const char* name;
    // A callable rather than a finished envelope, so that the factory runs inside the loop, under
    // the trace that names the row.
    std::function<RecipeErrorEnvelope()> build;
    std::string json;  // compact, keys in byte order
  };
  const Case cases[] = {
      {"invalid request ignores the audit wish", [] { return RecipeErrorEnvelope::invalid_request("missing field `query`"); },
       R"({"code":"invalid_request","details":{"reason":"missing field `query`"},"message":"Recipe tool request is invalid."})"},
      {"unknown query", [] { return RecipeErrorEnvelope::unknown_query("r", "nope"); },
       R"({"code":"unknown_query","details":{"query":"nope","recipe":"r"},"message":"Unknown query \"nope\" in recipe \"r\"."})"},
      {"without include_cypher", [] { return RecipeErrorEnvelope::no_active_graph(run_request(false), kCypher); },
       R"({"code":"no_active_graph","details":{"query":"q","recipe":"r"},)"
       R"("message":"No active graph is available for the recipe query."})"},
      {"with include_cypher and empty variables",
       [] { return RecipeErrorEnvelope::no_active_graph(run_request(true), kCypher); },
       R"({"code":"no_active_graph","cypher":"MATCH (t:Track) RETURN t LIMIT $limit","details":{"query":"q","recipe":"r"},)"
       R"("message":"No active graph is available for the recipe query.","parameters":{}})"},
      {"variables sorted at every level",
       [] { return RecipeErrorEnvelope::no_active_graph(run_request(true, R"({"b": 1, "a": {"d": 2, "c": [3]}})"), "RETURN 1"); },
       R"({"code":"no_active_graph","cypher":"RETURN 1","details":{"query":"q","recipe":"r"},)"
       R"("message":"No active graph is available for the recipe query.","parameters":{"a":{"c":[3],"d":2},"b":1}})"},
      {"invalid variables",
       [] {
         // The issues come back in the order given here, but the missing and unknown lists hold
         // top-level names only. "$.limit" yields "limit" and "$.extra" yields "extra", while the
         // nested "$.filter.name" appears among the issues and not in missing.
         return RecipeErrorEnvelope::invalid_variables(run_request(false), kCypher,
                                                       {{"$.extra", "$.extra is not an allowed property", Kind::kUnknown},
                                                        {"$.filter.name", "$.filter.name is required", Kind::kMissing},
                                                        {"$.limit", "$.limit is required", Kind::kMissing},
                                                        {"$", "$ must have type object", Kind::kWrongType}});
       },
       R"({"code":"invalid_variables","details":{"issues":[)"
       R"({"category":"unknown","message":"$.extra is not an allowed property","path":"$.extra"},)"
       R"({"category":"missing","message":"$.filter.name is required","path":"$.filter.name"},)"
       R"({"category":"missing","message":"$.limit is required","path":"$.limit"},)"
       R"({"category":"wrong_type","message":"$ must have type object","path":"$"}],)"
       R"("missing":["limit"],"query":"q","recipe":"r","unknown":["extra"]},)"
       R"("message":"Recipe query variables do not match the declared schema."})"},
      {"stale graph after the retry limit",
       [] { return RecipeErrorEnvelope::stale_graph(run_request(false), kCypher, rebuild_failure(3)); },
       R"({"code":"stale_graph","details":{"consecutive_failures":3,"failed_at":"2025-01-31T09:05:07Z",)"
       R"("failure_message":"build broke","query":"q","reason":"hot_fail","recipe":"r",)"
       R"("recovery":"Fix the workspace build failure or trigger a new relevant filesystem event, then retry.",)"
       R"("retry_limit":3},"message":"Workspace graph rebuild failed; no stale recipe data was returned."})"},
      {"stale graph before it",
       [] { return RecipeErrorEnvelope::stale_graph(run_request(true, R"({"limit": 5})"), "RETURN 1", rebuild_failure(1)); },
       R"({"code":"stale_graph","cypher":"RETURN 1","details":{"consecutive_failures":1,"failed_at":"2025-01-31T09:05:07Z",)"
       R"("failure_message":"build broke","query":"q","reason":"rebuild_failed","recipe":"r",)"
       R"("recovery":"Fix the workspace build failure or trigger a new relevant filesystem event, then retry.",)"
       R"("retry_limit":3},"message":"Workspace graph rebuild failed; no stale recipe data was returned.",)"
       R"("parameters":{"limit":5}})"},
      {"query failed with a position",
       [] {
         return RecipeErrorEnvelope::query_failed(run_request(false), kCypher,
                                                  OmError{OmError::CypherExecution{"boom", std::pair{3u, 7u}}});
       },
       R"({"code":"query_failed","details":{"cause":{"category":"cypher_execution",)"
       R"("message":"Cypher execution error at line 3, col 7: boom","ombrel_code":"CypherExecution",)"
       R"("position":{"column":7,"line":3}},"query":"q","recipe":"r"},"message":"Recipe query execution failed."})"},
      {"stored query turned out to write",
       [] {
         // This factory takes a finished cause instead of an OmError. The empty position drops the
         // key from the JSON rather than writing null. The first expected literal needs the j
         // delimiter because the text CREATE (n) followed by a quote would end a plain raw string.
         return RecipeErrorEnvelope::query_failure_cause(
             run_request(true), "CREATE (n)",
             QueryFailureCause{"invalid_argument", "InvalidArgument", "stored recipe query is not read-only", std::nullopt});
       },
       R"j({"code":"query_failed","cypher":"CREATE (n)","details":{"cause":{"category":"invalid_argument",)j"
       R"("message":"stored recipe query is not read-only","ombrel_code":"InvalidArgument"},"query":"q","recipe":"r"},)"
       R"("message":"Recipe query execution failed.","parameters":{}})"},
      {"result limit exceeded", [] { return RecipeErrorEnvelope::result_limit_exceeded(run_request(false), kCypher, 201); },
       R"({"code":"result_limit_exceeded","details":{"limit":200,"observed_count":201,"query":"q","recipe":"r"},)"
       R"("message":"Recipe query returned 201 rows, exceeding the 200-row MCP payload limit."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after it.
    EXPECT_EQ(envelope_text(c.build()), c.json);
  }
}

TEST(Envelope, NamesAreQuotedInTheMessageAndRawInTheDetails) {
  // A quote, a newline and a tab are characters that JSON has to escape, so quoted and raw forms
  // of the name differ visibly.
  const std::string name = "a\"b\nc\td";
  const RecipeErrorEnvelope envelope = RecipeErrorEnvelope::unknown_recipe(name);
  EXPECT_EQ(envelope.code, RecipeErrorCode::kUnknownRecipe);
  // In this raw literal the backslashes are real characters: the message holds a backslash and an
  // n where the name holds a line break.
  EXPECT_EQ(envelope.message, R"(Unknown recipe "a\"b\nc\td".)");
  // std::get throws if the details hold another alternative, so this line checks their type as
  // well as the name.
  EXPECT_EQ(std::get<UnknownRecipeDetails>(*envelope.details).recipe, name);
  const auto json = to_json(envelope);
  // Reads the string value from the JSON tree and not its serialised text, hence the comparison
  // with the unescaped name.
  EXPECT_EQ(*json.find("details")->find("recipe")->as_string(), name);
  // An absent key, not a null value: find returns nullptr. The factory is given only the name, so
  // it has no query text to show.
  EXPECT_EQ(json.find("cypher"), nullptr);
}

// The details are reached through a dereference, so a copy that shared them would let the write to
// the copy show up in the original.
TEST(Envelope, CopiesLeaveTheOriginalAlone) {
  RecipeErrorEnvelope original = RecipeErrorEnvelope::unknown_query("r", "q");
  RecipeErrorEnvelope copy = original;
  std::get<UnknownQueryDetails>(*copy.details).query = "changed";
  EXPECT_EQ(std::get<UnknownQueryDetails>(*original.details).query, "q");
}

TEST(FailureCause, Table) {
  // Start of the engine message that leads to multi_revision_graph_required. Its row appends
  // another sentence, so the category must not depend on the message ending here.
  constexpr std::string_view kNotMultiRevision =
      "CALL rev_diff: this graph has no `revs` property \u2014 it is not a multi-rev graph.";
  struct Case {
    OmError error;
    std::string category;
    // Coarser than the category: four categories here come with CypherExecution when all its rows
    // are taken together with the revision ones, so callers that need the finer reason read the
    // category.
    std::string code;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> position = std::nullopt;
  };
  // The rev_diff rows mark the limits of matching on message text. "revision abc is not present in
  // this graph" becomes unknown_revision, "revision abc was dropped" stays cypher_execution, and
  // so does the matching sentence once "see " stands in front of it, so the text has to match from
  // its start. Different errors may also share a result: Argument and InvalidArgument both give
  // invalid_argument, and an interner collision is reported as internal.
  const Case cases[] = {
      {OmError{OmError::CypherSyntax{"unexpected", 2, std::nullopt}}, "cypher_syntax", "CypherSyntax"},
      {OmError{OmError::CypherSyntax{"unexpected", 2, 5}}, "cypher_syntax", "CypherSyntax", std::pair{2u, 5u}},
      {OmError{OmError::CypherExecution{"boom", std::nullopt}}, "cypher_execution", "CypherExecution"},
      {OmError{OmError::CypherExecution{"boom", std::pair{3u, 7u}}}, "cypher_execution", "CypherExecution",
       std::pair{3u, 7u}},
      {OmError{OmError::CypherExecution{std::string(kNotMultiRevision) + " Load a multi-rev graph.", std::nullopt}},
       "multi_revision_graph_required", "CypherExecution"},
      {OmError{OmError::CypherExecution{"CALL rev_diff: revision abc is not present in this graph. Known: x", std::nullopt}},
       "unknown_revision", "CypherExecution"},
      {OmError{OmError::CypherExecution{"CALL rev_diff: revision abc was dropped", std::nullopt}}, "cypher_execution",
       "CypherExecution"},
      {OmError{OmError::CypherExecution{"see CALL rev_diff: revision a is not present in this graph.", std::nullopt}},
       "cypher_execution", "CypherExecution"},
      {OmError{OmError::CypherTimeout{1200, 1000, "query timed out"}}, "cypher_timeout", "CypherTimeout"},
      {OmError{OmError::Cancelled{}}, "cancelled", "Cancelled"},
      {OmError{OmError::InvalidArgument{"limit", "integer", "string"}}, "invalid_argument", "InvalidArgument"},
      {OmError{OmError::Argument{"bad argument"}}, "invalid_argument", "InvalidArgument"},
      {OmError{OmError::MissingArgument{"genre"}}, "missing_argument", "MissingArgument"},
      {OmError{OmError::InternerCollision{{7, "Track", "Artist"}}}, "internal", "Internal"},
      {OmError{OmError::Internal{"broken", "here"}}, "internal", "Internal"},
  };
  for (const auto& c : cases) {
    // The rows have no name, so the debug text of the error identifies a failing one.
    SCOPED_TRACE(c.error.debug());
    const QueryFailureCause cause = query_failure_cause_of(c.error);
    EXPECT_EQ(cause.category, c.category);
    EXPECT_EQ(cause.ombrel_code, c.code);
    // The cause carries the rendered message, prefix and position included, and not just the
    // payload such as "boom".
    EXPECT_EQ(cause.message, c.error.message());
    // Must be an ASSERT: the block below dereferences cause.position whenever the row expects one.
    ASSERT_EQ(cause.position.has_value(), c.position.has_value());
    if (c.position) {
      EXPECT_EQ(cause.position->line, c.position->first);
      EXPECT_EQ(cause.position->column, c.position->second);
    }
  }
}

// The caller of a recipe cannot edit its query nor set a work budget: the ceiling's refusal
// tells it what it can do instead.
TEST(FailureCause, CeilingRefusalAdvisesWhatTheRecipeCallerCanDo) {
  namespace budget = ombrel::graph::core::budget;
  // 12,000,000 rows lie above the ceiling of 10,000,000, and both numbers must reappear in the
  // text. The message is built by the budget code itself, so a change in its wording shows up
  // here.
  const OmError refused{OmError::CypherExecution{
      budget::ceiling_message(12'000'000, "rows", "MATCH", budget::kSafetyCeiling), std::nullopt}};
  const QueryFailureCause cause = query_failure_cause_of(refused);
  // Spelled out instead of compared with refused.message(), as the table does, because the ending
  // is the point: it has to be kStoredQueryAdvice.
  EXPECT_EQ(cause.message, "Cypher execution error: Query materialized 12000000 rows while executing MATCH, "
                           "exceeding the safety ceiling of 10000000 rows. " + std::string(budget::kStoredQueryAdvice));
  // The changed advice does not earn a category of its own; the refusal stays an ordinary
  // execution error.
  EXPECT_EQ(cause.category, "cypher_execution");
}

}  // namespace
}  // namespace ombrel_mcp::recipe_queries
