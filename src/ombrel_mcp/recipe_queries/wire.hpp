#pragma once
// The records the recipe tools exchange with the agent: the argument records, decoded strictly
// from a call's arguments, the success records with their JSON forms, and the tool results that
// carry a success or a recipe error.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/value.hpp"
#include "ombrel_mcp/recipe_queries/errors.hpp"
#include "vireo/protocol/message.hpp"
#include "vireo/server/server/tool_router.hpp"

namespace common::json {
class Reader;
}

namespace ombrel_mcp::recipe_queries {

// The arguments of `list_recipe_queries`.
struct ListRecipeQueriesArgs {
  std::optional<std::string> recipe;  // none (or null): every recipe in compact form
};

// The arguments of `run_recipe_query`.
struct RunRecipeQueryArgs {
  std::string recipe;
  std::string query;
  common::json::Value variables = common::json::Value::object();  // required, also when empty
  bool include_cypher = false;  // successes and the later errors also carry the Cypher and variables
};

// Strict readers: only the record's fields, each of its JSON type (null only for the list's
// `recipe`); unknown, duplicate and mistyped members are refused as they are met, then the
// first missing required field.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, ListRecipeQueriesArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, RunRecipeQueryArgs& out);

// The record of a call's `arguments` (absent counts as {}), members met in byte order; a fault
// is the JSON reader's description, e.g. "missing field `variables`".
[[nodiscard]] std::expected<ListRecipeQueriesArgs, std::string> decode_list_args(
    const std::optional<common::json::Value>& arguments);
[[nodiscard]] std::expected<RunRecipeQueryArgs, std::string> decode_run_args(
    const std::optional<common::json::Value>& arguments);

// One stored query as the listing shows it.
struct RecipeQuerySummary {
  std::string name;
  std::string description;
  common::json::Value parameters;  // the stored variables schema
};

// One recipe as the listing shows it; `queries` only when the caller named the recipe.
struct RecipeSummary {
  std::string name;
  std::string description;
  std::size_t query_count = 0;
  std::optional<std::vector<RecipeQuerySummary>> queries;
};

struct ListRecipeQueriesSuccess {
  std::vector<RecipeSummary> recipes;  // in the catalog's order
};

// The rows of one recipe run. The diagnostics and the cells hold their objects sorted by key, as
// the engine's converters give them.
struct RecipeQueryResult {
  std::optional<common::json::Value> diagnostics;  // the run's diagnostics object
  std::vector<std::string> columns;                // in result order
  std::vector<std::vector<common::json::Value>> rows;  // cells in column order
  std::size_t row_count = 0;
};

struct RunRecipeQuerySuccess {
  std::string recipe;
  std::string query;
  RecipeQueryResult result;
  std::optional<std::string> cypher;              // the stored Cypher, only when asked for
  std::optional<common::json::Value> parameters;  // the variables as received, only when asked for
};

// The records as JSON objects, keys sorted at every level; optional fields are left out when
// absent, never written as null. A run's rows are moved, not copied.
common::json::Value to_json(const ListRecipeQueriesSuccess& success);
common::json::Value to_json(RunRecipeQuerySuccess success);

// The tool result of a success: one text item holding its JSON in compact form, the same value
// as structured content, and the error flag clear.
vireo::server::server::CallToolResult structured_success(const ListRecipeQueriesSuccess& success);
vireo::server::server::CallToolResult structured_success(RunRecipeQuerySuccess success);

// The tool result of `envelope`: as a success's, with the error flag set.
vireo::server::server::CallToolResult structured_error(const RecipeErrorEnvelope& envelope);

// structured_error(envelope) as a tool handler's successful outcome: a recipe failure is a tool
// result, never a protocol error.
std::expected<vireo::server::server::CallToolResult, vireo::protocol::ErrorObject> structured_error_result(
    RecipeErrorEnvelope envelope);

}  // namespace ombrel_mcp::recipe_queries
