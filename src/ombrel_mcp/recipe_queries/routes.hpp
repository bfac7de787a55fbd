#pragma once
// The two recipe tools on the server's tool router: `list_recipe_queries`, which shows the
// catalog, and `run_recipe_query`, which runs one stored query (result.hpp).
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "ombrel_mcp/recipe_queries/config.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/server/server/tool_router.hpp"

namespace vireo::server::server {
class McpServer;
}

namespace ombrel_mcp::recipe_queries {

// The names of the two recipe tools, the list tool first; a configured catalog keeps them fixed.
inline constexpr std::string_view kRecipeRoutes[] = {"list_recipe_queries", "run_recipe_query"};

// Adds both recipe tools to `server`, the run route protected so that its `variables` hold only
// numbers that read exactly, and returns 2; adds nothing and returns 0 when `catalog` holds no
// recipe. Fails, adding nothing, with "Cypher recipe routes conflict with already-registered
// tool(s): " and the names already routed, `list_recipe_queries` before `run_recipe_query`,
// joined by ", ". Call once at boot, before serving.
[[nodiscard]] std::expected<std::size_t, std::string> register_recipe_query_routes(
    vireo::server::server::McpServer& server, tools::GraphState state, std::shared_ptr<const RecipeCatalog> catalog);

// The `list_recipe_queries` answer to `arguments` (absent counts as {}): every recipe in compact
// form, or the one named with its queries; a recipe error otherwise. Takes no lock.
vireo::server::server::CallToolResult list_recipe_queries(const RecipeCatalog& catalog,
                                                          const std::optional<common::json::Value>& arguments);

}  // namespace ombrel_mcp::recipe_queries
