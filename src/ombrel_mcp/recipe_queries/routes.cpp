/*
 * Puts the two recipe tools on the server's router and answers the listing tool itself, while
 * running a query is handed to run_recipe_query. Registration first settles whether there is
 * anything to add, then whether either name is taken, and only then touches the router, so a name
 * conflict leaves it unchanged. Both handlers share ownership of one const catalog, and the run
 * handler also keeps its own graph state. A listing decodes its arguments, then looks in the
 * catalog, and reports a bad request as a structured error result, not as a protocol error.
 */
#include "ombrel_mcp/recipe_queries/routes.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel_mcp/recipe_queries/result.hpp"
#include "ombrel_mcp/recipe_queries/wire.hpp"
#include "ombrel_mcp/recipe_queries/wire_schemas.hpp"
#include "ombrel_mcp/transport/query_routes.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace ombrel_mcp::recipe_queries {
namespace {

using common::json::Value;
using vireo::server::server::CallToolResult;
using vireo::server::server::Tool;
using vireo::server::server::ToolCallContext;
using vireo::server::server::ToolRoute;
using RouteAnswer = std::expected<CallToolResult, vireo::protocol::ErrorObject>;

// Both names are taken by position, so reordering kRecipeRoutes would put each name on the other
// tool's handler.
constexpr std::string_view kListTool = kRecipeRoutes[0];
constexpr std::string_view kRunTool = kRecipeRoutes[1];
constexpr std::string_view kListDescription =
    "List the boot-validated Cypher recipe catalog. Omit `recipe` for compact recipe summaries; provide it to "
    "inspect that recipe's named queries and parameter schemas.";
constexpr std::string_view kRunDescription =
    "Run one exact, boot-validated, read-only Cypher recipe query with strictly validated variables. Returns all "
    "rows up to the MCP payload limit or a structured error; use cypher_query for unmatched or broader questions.";

// Both tools only read, and a repeated call gives the same answer.
Value recipe_tool_annotations() {
  return Value::object({{"destructiveHint", Value::boolean(false)},
                        {"idempotentHint", Value::boolean(true)},
                        {"openWorldHint", Value::boolean(false)},
                        {"readOnlyHint", Value::boolean(true)}});
}

Tool recipe_tool(std::string_view name, std::string_view description,
                 std::shared_ptr<const Value> input_schema, const Value& output_schema) {
  Tool tool;
  tool.name = std::string(name);
  tool.description = std::string(description);
  tool.input_schema = std::move(input_schema);
  tool.annotations = recipe_tool_annotations();
  tool.output_schema = output_schema;
  return tool;
}

// The recipe tool names already routed on `server`, in the order they are checked.
std::vector<std::string_view> taken_names(const vireo::server::server::McpServer& server) {
  std::vector<std::string_view> taken;
  for (const std::string_view name : {kListTool, kRunTool}) {
    if (server.tools().find(name) != nullptr) taken.push_back(name);
  }
  return taken;
}

// The nullopt marks a summary whose queries were left out, which differs from an empty list; their
// count is given all the same.
RecipeSummary compact_summary(const RecipeDefinition& recipe) {
  return RecipeSummary{recipe.name, recipe.description, recipe.queries.size(), std::nullopt};
}

RecipeSummary full_summary(const RecipeDefinition& recipe) {
  RecipeSummary summary = compact_summary(recipe);
  // Turns the absent list into an empty one before filling it, so a recipe without queries shows
  // an empty list here, not an absent one.
  summary.queries.emplace();
  summary.queries->reserve(recipe.queries.size());
  for (const auto& [name, query] : recipe.queries) {
    summary.queries->push_back(RecipeQuerySummary{query.name, query.description, query.parameters});
  }
  return summary;
}

}  // namespace

CallToolResult list_recipe_queries(const RecipeCatalog& catalog, const std::optional<Value>& arguments) {
  auto args = decode_list_args(arguments);
  if (!args) return structured_error(RecipeErrorEnvelope::invalid_request(std::move(args.error())));
  ListRecipeQueriesSuccess success;
  if (!args->recipe) {
    success.recipes.reserve(catalog.recipes.size());
    for (const auto& [name, recipe] : catalog.recipes) success.recipes.push_back(compact_summary(recipe));
    return structured_success(success);
  }
  const auto found = catalog.recipes.find(*args->recipe);
  // A name the catalog lacks is an error, not an empty success, and does not fall back to the full
  // listing.
  if (found == catalog.recipes.end()) return structured_error(RecipeErrorEnvelope::unknown_recipe(*args->recipe));
  success.recipes.push_back(full_summary(found->second));
  return structured_success(success);
}

std::expected<std::size_t, std::string> register_recipe_query_routes(vireo::server::server::McpServer& server,
                                                                     tools::GraphState state,
                                                                     std::shared_ptr<const RecipeCatalog> catalog) {
  // A null catalog counts as an empty one. This comes before the name check, so names already
  // taken are no conflict when there is no recipe to serve.
  if (!catalog || catalog->recipes.empty()) return 0;
  // Both names are looked up before the first add_route; otherwise a clash on the second would
  // leave the first tool behind on the server.
  if (const auto taken = taken_names(server); !taken.empty()) {
    return std::unexpected(
        fmt::format("Cypher recipe routes conflict with already-registered tool(s): {}", fmt::join(taken, ", ")));
  }
  // The captured shared pointer keeps the catalog alive for as long as the route exists, and the
  // null test above is what lets the handler dereference it freely.
  server.tools().add_route(ToolRoute{
      recipe_tool(kListTool, kListDescription, list_recipe_queries_input_schema(), list_recipe_queries_output_schema()),
      [catalog](const ToolCallContext& ctx) -> RouteAnswer { return list_recipe_queries(*catalog, ctx.arguments); }});
  server.tools().add_route(ToolRoute{
      recipe_tool(kRunTool, kRunDescription, run_recipe_query_input_schema(), run_recipe_query_output_schema()),
      [catalog, state = std::move(state)](const ToolCallContext& ctx) -> RouteAnswer {
        return run_recipe_query(*catalog, state, ctx.arguments);
      }});
  // The path leads from the request down to the variables object, params.arguments.variables. The
  // list route takes no variables and needs no such protection.
  transport::protect_query_route(server, kRunTool, {"params", "arguments", "variables"});
  // The number of routes added above, to be changed together with them.
  return 2;
}

}  // namespace ombrel_mcp::recipe_queries
