#pragma once
// The records the recipe tools exchange with the agent, and the tool result that carries a
// recipe error.
#include <expected>
#include <string>

#include "common/json/value.hpp"
#include "ombrel_mcp/recipe_queries/errors.hpp"
#include "vireo/protocol/message.hpp"
#include "vireo/server/server/tool_router.hpp"

namespace ombrel_mcp::recipe_queries {

// The arguments of `run_recipe_query`.
struct RunRecipeQueryArgs {
  std::string recipe;
  std::string query;
  common::json::Value variables = common::json::Value::object();  // required, also when empty
  bool include_cypher = false;  // successes and the later errors also carry the Cypher and variables
};

// The tool result of `envelope`: one text item holding its JSON in compact form, the same value
// as structured content, and the error flag set.
vireo::server::server::CallToolResult structured_error(const RecipeErrorEnvelope& envelope);

// structured_error(envelope) as a tool handler's successful outcome: a recipe failure is a tool
// result, never a protocol error.
std::expected<vireo::server::server::CallToolResult, vireo::protocol::ErrorObject> structured_error_result(
    RecipeErrorEnvelope envelope);

}  // namespace ombrel_mcp::recipe_queries
