#pragma once
// Running one stored recipe query for `run_recipe_query`: strict arguments, the query's lookup,
// its variables checked and converted, the served graph brought up to date, the stored Cypher
// run read-only under the active graph's read lock, and the rows or a recipe error.
#include <optional>

#include "common/json/value.hpp"
#include "ombrel_mcp/recipe_queries/config.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/server/server/tool_router.hpp"

namespace ombrel_mcp::recipe_queries {

// The `run_recipe_query` answer to `arguments` (absent counts as {}): the success record with
// every row, or the recipe error of the first check that fails; more than kRecipeRowLimit rows
// are refused. Holds the slot's read lock only while the engine runs; thread-safe.
vireo::server::server::CallToolResult run_recipe_query(const RecipeCatalog& catalog, const tools::GraphState& state,
                                                       const std::optional<common::json::Value>& arguments);

}  // namespace ombrel_mcp::recipe_queries
