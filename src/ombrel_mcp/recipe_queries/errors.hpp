#pragma once
// The one error value of the recipe tools: a stable code, its fixed message, a details record
// chosen by the code and, when the caller asked for it, the stored Cypher and the caller's
// variables for audit. It reaches the agent inside a tool result marked as an error (wire.hpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/box.hpp"
#include "common/json/value.hpp"
#include "ombrel_mcp/recipe_queries/validation.hpp"

namespace ombrel::datatypes {
class OmError;
}
namespace ombrel_mcp::tools {
struct WorkspaceRebuildFailure;
}

namespace ombrel_mcp::recipe_queries {

struct RunRecipeQueryArgs;

// The failure kinds, in the order of their wire texts.
enum class RecipeErrorCode : std::uint8_t {
  kInvalidRequest,
  kUnknownRecipe,
  kUnknownQuery,
  kInvalidVariables,
  kNoActiveGraph,
  kStaleGraph,
  kQueryFailed,
  kResultLimitExceeded,
};

// The wire text of `code`: "invalid_request", "unknown_recipe", ...
std::string_view code_text(RecipeErrorCode code);

// The wire form of one VariableIssue; `category` is its kind's category_code().
struct VariableIssueDetail {
  std::string path;
  std::string category;
  std::string message;
};

// The details records, one per code; every field is always in the JSON.
struct InvalidRequestDetails {
  std::string reason;  // why the arguments did not decode
};
struct UnknownRecipeDetails {
  std::string recipe;
};
struct UnknownQueryDetails {
  std::string recipe;
  std::string query;
};
struct InvalidVariablesDetails {
  std::string recipe;
  std::string query;
  std::vector<std::string> missing;  // top-level names of the missing issues
  std::vector<std::string> unknown;  // top-level names of the unknown issues
  std::vector<VariableIssueDetail> issues;
};
struct QueryIdentityDetails {
  std::string recipe;
  std::string query;
};
struct StaleGraphDetails {
  std::string recipe;
  std::string query;
  std::string reason;  // "hot_fail" once retries stopped, else "rebuild_failed"
  std::string failure_message;
  std::string failed_at;  // UTC, "%Y-%m-%dT%H:%M:%SZ"
  std::uint32_t consecutive_failures = 0;
  std::uint32_t retry_limit = 0;
  std::string recovery;
};
// Where the engine places a failure, as it reports it.
struct QueryFailurePosition {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};
struct QueryFailureCause {
  std::string category;     // stable recipe-level category in snake_case
  std::string ombrel_code;  // closest stable code of the engine's error taxonomy
  std::string message;      // the engine's display text of the error
  std::optional<QueryFailurePosition> position;  // key left out when absent
};
struct QueryFailedDetails {
  std::string recipe;
  std::string query;
  QueryFailureCause cause;
};
struct ResultLimitExceededDetails {
  std::string recipe;
  std::string query;
  std::size_t limit = 0;
  std::size_t observed_count = 0;
};

// The record of a code, in code order; its JSON is the record's alone, untagged.
using RecipeErrorDetails =
    std::variant<InvalidRequestDetails, UnknownRecipeDetails, UnknownQueryDetails, InvalidVariablesDetails,
                 QueryIdentityDetails, StaleGraphDetails, QueryFailedDetails, ResultLimitExceededDetails>;

// One recipe-tool failure. A plain value, kept small by holding the details on the heap. The
// constructors copy what they need from the request and the Cypher; `cypher` and `parameters`
// are set only on the codes that follow the query's lookup, when the request asks for them.
struct RecipeErrorEnvelope {
  RecipeErrorCode code = RecipeErrorCode::kInvalidRequest;
  std::string message;
  common::Box<RecipeErrorDetails> details;
  std::optional<std::string> cypher;                 // the stored Cypher of the addressed query
  std::optional<common::json::Value> parameters;     // a copy of the request's variables

  static RecipeErrorEnvelope invalid_request(std::string reason);
  static RecipeErrorEnvelope unknown_recipe(std::string recipe);
  static RecipeErrorEnvelope unknown_query(std::string recipe, std::string query);
  // `issues`: the validator's non-empty list, in its order.
  static RecipeErrorEnvelope invalid_variables(const RunRecipeQueryArgs& request, std::string_view cypher,
                                               std::vector<VariableIssue> issues);
  static RecipeErrorEnvelope no_active_graph(const RunRecipeQueryArgs& request, std::string_view cypher);
  static RecipeErrorEnvelope stale_graph(const RunRecipeQueryArgs& request, std::string_view cypher,
                                         const tools::WorkspaceRebuildFailure& failure);
  // The cause derived from `error` (query_failure_cause_of).
  static RecipeErrorEnvelope query_failed(const RunRecipeQueryArgs& request, std::string_view cypher,
                                          ombrel::datatypes::OmError error);
  static RecipeErrorEnvelope query_failure_cause(const RunRecipeQueryArgs& request, std::string_view cypher,
                                                 QueryFailureCause cause);
  static RecipeErrorEnvelope result_limit_exceeded(const RunRecipeQueryArgs& request, std::string_view cypher,
                                                   std::size_t observed_count);
};

// The cause of a failed query: category and code by the error's kind (the category of a
// CypherExecution refined from its own message), its display text, and its position when a
// CypherSyntax knows both line and column or a CypherExecution carries one.
QueryFailureCause query_failure_cause_of(const ombrel::datatypes::OmError& error);

// The envelope as JSON: every object sorted by key at every level, every details field
// present, `cypher` and `parameters` only when set.
common::json::Value to_json(const RecipeErrorEnvelope& envelope);

}  // namespace ombrel_mcp::recipe_queries
