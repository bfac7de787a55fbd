/*
 * Builds the error value of the recipe tools and renders it as JSON. Factories for faults met
 * before a query is found go through envelope_of and carry no audit data; the later ones go
 * through audited, which adds the Cypher and the variables on request. An engine error is first
 * reduced to a cause, with category, code and position taken from its kind. to_json then visits
 * the details variant, and the overload for the record held there writes its members. No state is
 * kept; the tables are constants indexed by enum value or variant index, so their order matters.
 */
#include "ombrel_mcp/recipe_queries/errors.hpp"

#include <array>
#include <chrono>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/core/budget/caller_advice.hpp"
#include "ombrel_mcp/recipe_queries/config.hpp"
#include "ombrel_mcp/recipe_queries/wire.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"

namespace ombrel_mcp::recipe_queries {

using common::json::Value;
using common::text::debug_quoted;
using ombrel::datatypes::OmError;

namespace {

// Indexed by RecipeErrorCode.
constexpr std::array<std::string_view, 8> kCodeTexts = {
    "invalid_request", "unknown_recipe", "unknown_query",  "invalid_variables",
    "no_active_graph", "stale_graph",    "query_failed",   "result_limit_exceeded",
};

struct CauseCodes {
  std::string_view category;
  std::string_view ombrel_code;
};

// Indexed by the OmError kind's variant index.
constexpr std::array<CauseCodes, 23> kCauseCodes = {{
    {"cypher_syntax", "CypherSyntax"},
    {"cypher_timeout", "CypherTimeout"},
    {"cypher_execution", "CypherExecution"},
    {"cypher_type_mismatch", "CypherTypeMismatch"},
    {"cancelled", "Cancelled"},
    {"schema", "Schema"},
    {"validation", "Validation"},
    {"constraint_violation", "ConstraintViolation"},
    {"constraint_creation_failed", "ConstraintCreationFailed"},
    {"transaction_conflict", "TransactionConflict"},
    {"expr", "Expr"},
    {"node_not_found", "NodeNotFound"},
    {"connection_not_found", "ConnectionNotFound"},
    {"property_not_found", "PropertyNotFound"},
    {"file_not_found", "FileNotFound"},
    {"file_format", "FileFormat"},
    {"file_io", "FileIo"},
    {"load_memory_limit", "LoadMemoryLimit"},
    {"invalid_argument", "InvalidArgument"},
    {"invalid_argument", "InvalidArgument"},
    {"missing_argument", "MissingArgument"},
    {"internal", "Internal"},
    {"internal", "Internal"},
}};
// Guards the count only: a kind added to the engine without a row here stops the build, but rows
// in the wrong order would still compile and report the wrong codes. Several kinds may share the
// same texts, as the last two rows do.
static_assert(kCauseCodes.size() == std::variant_size_v<OmError::Kind>);

// The engine's messages for a revision diff on the wrong graph; the dash is U+2014.
constexpr std::string_view kNotMultiRevision =
    "CALL rev_diff: this graph has no `revs` property \u2014 it is not a multi-rev graph.";
// Counts bytes, not characters: 78 one-byte characters plus three bytes for the dash in UTF-8 make
// 81. An execution character set that encoded the dash in another length would fail here instead
// of quietly never matching the engine's message.
static_assert(kNotMultiRevision.size() == 81);
constexpr std::string_view kRevisionPrefix = "CALL rev_diff: revision ";
constexpr std::string_view kRevisionAbsent = " is not present in this graph.";

constexpr std::string_view kStaleRecovery =
    "Fix the workspace build failure or trigger a new relevant filesystem event, then retry.";

// The category of an execution failure, from the engine's own message (not its display text).
std::string_view execution_category(std::string_view message) {
  // Only the start has to match, so text that follows the sentence does not change the category.
  if (message.starts_with(kNotMultiRevision)) return "multi_revision_graph_required";
  // The revision stands between two fixed parts, so they are matched apart: "CALL rev_diff:
  // revision 7 is not present in this graph." gives unknown_revision, while the same prefix with
  // another ending falls through to cypher_execution.
  if (message.starts_with(kRevisionPrefix) && message.find(kRevisionAbsent) != std::string_view::npos) {
    return "unknown_revision";
  }
  return "cypher_execution";
}

std::optional<QueryFailurePosition> position_of(const OmError::Kind& kind) {
  // Both numbers are needed: a syntax error that knows its line but not its column yields no
  // position, since the record cannot mark one half as absent.
  if (const auto* syntax = std::get_if<OmError::CypherSyntax>(&kind); syntax && syntax->line && syntax->col) {
    return QueryFailurePosition{*syntax->line, *syntax->col};
  }
  if (const auto* execution = std::get_if<OmError::CypherExecution>(&kind); execution && execution->position) {
    return QueryFailurePosition{execution->position->first, execution->position->second};
  }
  return std::nullopt;
}

// Leaves both audit fields empty; audited fills them afterwards. The types do not check that the
// record belongs to the code, so each caller must pair them correctly.
RecipeErrorEnvelope envelope_of(RecipeErrorCode code, std::string message, RecipeErrorDetails details) {
  return RecipeErrorEnvelope{code, std::move(message), std::move(details), std::nullopt, std::nullopt};
}

// The envelope of a code built after the query was found: with the audit copies when asked.
RecipeErrorEnvelope audited(RecipeErrorCode code, std::string message, RecipeErrorDetails details,
                            const RunRecipeQueryArgs& request, std::string_view cypher) {
  RecipeErrorEnvelope envelope = envelope_of(code, std::move(message), std::move(details));
  // These are copies, because the view and the request belong to the caller and the envelope may
  // outlive both. The variables go in as the request holds them, even when they have just failed
  // validation.
  if (request.include_cypher) {
    envelope.cypher = std::string(cypher);
    envelope.parameters = request.variables;
  }
  return envelope;
}

// gmtime breaks the time down in UTC, which is what makes the literal Z in the pattern true. The
// pattern has no fraction, so two failures within one second can read the same.
std::string utc_seconds(std::chrono::system_clock::time_point at) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(at)));
}

// An empty list gives an empty array, not null, so `missing` and `unknown` keep their type when
// there is nothing to name.
Value string_list(const std::vector<std::string>& texts) {
  Value::Array elements;
  elements.reserve(texts.size());
  for (const auto& text : texts) elements.push_back(Value::string(text));
  return Value::array(std::move(elements));
}

Value issue_value(const VariableIssueDetail& issue) {
  return Value::object({{"path", Value::string(issue.path)},
                        {"category", Value::string(issue.category)},
                        {"message", Value::string(issue.message)}});
}

Value cause_value(const QueryFailureCause& cause) {
  Value::Object members{{"category", Value::string(cause.category)},
                        {"ombrel_code", Value::string(cause.ombrel_code)},
                        {"message", Value::string(cause.message)}};
  // The final sort in to_json decides where this key lands, so adding it last has no effect on the
  // output.
  if (cause.position) {
    members.emplace_back("position", Value::object({{"line", Value::from_u64(cause.position->line)},
                                                    {"column", Value::from_u64(cause.position->column)}}));
  }
  return Value::object(std::move(members));
}

Value::Object identity(const std::string& recipe, const std::string& query) {
  return {{"recipe", Value::string(recipe)}, {"query", Value::string(query)}};
}

// One overload per details record; objects come out in field order and are sorted afterwards.
Value details_value(const InvalidRequestDetails& d) { return Value::object({{"reason", Value::string(d.reason)}}); }
Value details_value(const UnknownRecipeDetails& d) { return Value::object({{"recipe", Value::string(d.recipe)}}); }
Value details_value(const UnknownQueryDetails& d) { return Value::object(identity(d.recipe, d.query)); }
// Gives the same two members as the unknown-query record; only the `code` beside the details tells
// them apart.
Value details_value(const QueryIdentityDetails& d) { return Value::object(identity(d.recipe, d.query)); }
// `missing` and `unknown` summarise by top-level name, while `issues` keeps each problem with its
// path, so one missing variable shows up in both places.
Value details_value(const InvalidVariablesDetails& d) {
  Value::Object members = identity(d.recipe, d.query);
  members.emplace_back("missing", string_list(d.missing));
  members.emplace_back("unknown", string_list(d.unknown));
  Value::Array issues;
  issues.reserve(d.issues.size());
  for (const auto& issue : d.issues) issues.push_back(issue_value(issue));
  members.emplace_back("issues", Value::array(std::move(issues)));
  return Value::object(std::move(members));
}
Value details_value(const StaleGraphDetails& d) {
  Value::Object members = identity(d.recipe, d.query);
  members.emplace_back("reason", Value::string(d.reason));
  members.emplace_back("failure_message", Value::string(d.failure_message));
  members.emplace_back("failed_at", Value::string(d.failed_at));
  members.emplace_back("consecutive_failures", Value::from_u64(d.consecutive_failures));
  members.emplace_back("retry_limit", Value::from_u64(d.retry_limit));
  members.emplace_back("recovery", Value::string(d.recovery));
  return Value::object(std::move(members));
}
Value details_value(const QueryFailedDetails& d) {
  Value::Object members = identity(d.recipe, d.query);
  members.emplace_back("cause", cause_value(d.cause));
  return Value::object(std::move(members));
}
Value details_value(const ResultLimitExceededDetails& d) {
  Value::Object members = identity(d.recipe, d.query);
  members.emplace_back("limit", Value::from_u64(d.limit));
  members.emplace_back("observed_count", Value::from_u64(d.observed_count));
  return Value::object(std::move(members));
}

}  // namespace

// The enumerator's value is the index, so a code that is added or moved needs its text at the same
// place in kCodeTexts. The returned view points at static storage and does not expire.
std::string_view code_text(RecipeErrorCode code) { return kCodeTexts[static_cast<std::size_t>(code)]; }

RecipeErrorEnvelope RecipeErrorEnvelope::invalid_request(std::string reason) {
  return envelope_of(RecipeErrorCode::kInvalidRequest, "Recipe tool request is invalid.",
                     InvalidRequestDetails{std::move(reason)});
}

RecipeErrorEnvelope RecipeErrorEnvelope::unknown_recipe(std::string recipe) {
  // Formatted before `recipe` is moved into the details; in the other order the message would
  // quote a moved-from string.
  std::string message = fmt::format("Unknown recipe {}.", debug_quoted(recipe));
  return envelope_of(RecipeErrorCode::kUnknownRecipe, std::move(message), UnknownRecipeDetails{std::move(recipe)});
}

RecipeErrorEnvelope RecipeErrorEnvelope::unknown_query(std::string recipe, std::string query) {
  // The message names the query first and the details take the recipe first, so the two argument
  // orders differ on purpose of wording, not of meaning.
  std::string message = fmt::format("Unknown query {} in recipe {}.", debug_quoted(query), debug_quoted(recipe));
  return envelope_of(RecipeErrorCode::kUnknownQuery, std::move(message),
                     UnknownQueryDetails{std::move(recipe), std::move(query)});
}

RecipeErrorEnvelope RecipeErrorEnvelope::invalid_variables(const RunRecipeQueryArgs& request, std::string_view cypher,
                                                           std::vector<VariableIssue> issues) {
  // The name lists are taken while `issues` is still whole, because the loop below moves the path
  // and the message out of each entry.
  InvalidVariablesDetails details{request.recipe, request.query,
                                  top_level_names(issues, VariableIssueKind::kMissing),
                                  top_level_names(issues, VariableIssueKind::kUnknown), {}};
  details.issues.reserve(issues.size());
  for (auto& issue : issues) {
    details.issues.push_back(
        VariableIssueDetail{std::move(issue.path), std::string(category_code(issue.kind)), std::move(issue.message)});
  }
  return audited(RecipeErrorCode::kInvalidVariables, "Recipe query variables do not match the declared schema.",
                 std::move(details), request, cypher);
}

RecipeErrorEnvelope RecipeErrorEnvelope::no_active_graph(const RunRecipeQueryArgs& request, std::string_view cypher) {
  return audited(RecipeErrorCode::kNoActiveGraph, "No active graph is available for the recipe query.",
                 QueryIdentityDetails{request.recipe, request.query}, request, cypher);
}

RecipeErrorEnvelope RecipeErrorEnvelope::stale_graph(const RunRecipeQueryArgs& request, std::string_view cypher,
                                                     const tools::WorkspaceRebuildFailure& failure) {
  // The braces fill the record by position, so the values must follow the field order;
  // hot_fail_threshold lands in `retry_limit`. With hot_fail unset, 2 consecutive failures and a
  // threshold of 5, the details say "rebuild_failed", 2 and 5.
  StaleGraphDetails details{request.recipe,
                            request.query,
                            failure.hot_fail ? "hot_fail" : "rebuild_failed",
                            failure.message,
                            utc_seconds(failure.failed_at),
                            failure.consecutive_failures,
                            failure.hot_fail_threshold,
                            std::string(kStaleRecovery)};
  return audited(RecipeErrorCode::kStaleGraph, "Workspace graph rebuild failed; no stale recipe data was returned.",
                 std::move(details), request, cypher);
}

RecipeErrorEnvelope RecipeErrorEnvelope::query_failed(const RunRecipeQueryArgs& request, std::string_view cypher,
                                                      OmError error) {
  // The derived cause holds strings of its own, so nothing refers to `error` once this returns.
  return query_failure_cause(request, cypher, query_failure_cause_of(error));
}

// Also the entry for a cause with no engine error behind it, such as a refused write in
// result.cpp. query_failed ends here too, so both kinds share one code and one message.
RecipeErrorEnvelope RecipeErrorEnvelope::query_failure_cause(const RunRecipeQueryArgs& request,
                                                             std::string_view cypher, QueryFailureCause cause) {
  return audited(RecipeErrorCode::kQueryFailed, "Recipe query execution failed.",
                 QueryFailedDetails{request.recipe, request.query, std::move(cause)}, request, cypher);
}

RecipeErrorEnvelope RecipeErrorEnvelope::result_limit_exceeded(const RunRecipeQueryArgs& request,
                                                               std::string_view cypher, std::size_t observed_count) {
  // With 201 rows the text reads "Recipe query returned 201 rows, exceeding the 200-row MCP
  // payload limit.", and the details repeat the numbers as `limit` 200 and `observed_count` 201,
  // so a client need not parse the sentence.
  std::string message = fmt::format("Recipe query returned {} rows, exceeding the {}-row MCP payload limit.",
                                    observed_count, kRecipeRowLimit);
  return audited(RecipeErrorCode::kResultLimitExceeded, std::move(message),
                 ResultLimitExceededDetails{request.recipe, request.query, kRecipeRowLimit, observed_count}, request,
                 cypher);
}

QueryFailureCause query_failure_cause_of(const OmError& error) {
  // The static_assert on the table's size keeps this index within the table for any kind the
  // variant holds.
  const auto& codes = kCauseCodes[error.kind().index()];
  std::string_view category = codes.category;
  // Refines the category alone: a diff on an absent revision reports category unknown_revision but
  // still has the code CypherExecution.
  if (const auto* execution = std::get_if<OmError::CypherExecution>(&error.kind())) {
    category = execution_category(execution->message);
  }
  namespace budget = ombrel::graph::core::budget;
  // The reported message is the display text passed through with_caller_advice, so it can differ
  // from the message the category was matched on.
  return QueryFailureCause{std::string(category), std::string(codes.ombrel_code),
                           budget::with_caller_advice(error.message(), budget::kStoredQueryAdvice),
                           position_of(error.kind())};
}

Value to_json(const RecipeErrorEnvelope& envelope) {
  // The visit needs a details_value overload for each alternative of the variant; a record without
  // one breaks the build here. The JSON does not name the record, so a reader goes by `code`.
  Value::Object members{{"code", Value::string(std::string(code_text(envelope.code)))},
                        {"message", Value::string(envelope.message)},
                        {"details", std::visit([](const auto& d) { return details_value(d); }, *envelope.details)}};
  if (envelope.cypher) members.emplace_back("cypher", Value::string(*envelope.cypher));
  if (envelope.parameters) members.emplace_back("parameters", *envelope.parameters);
  // One sort over the finished tree lets the builders above add members in any order. With audit
  // data the top level reads code, cypher, details, message, parameters.
  return Value::object(std::move(members)).sorted();
}

}  // namespace ombrel_mcp::recipe_queries
