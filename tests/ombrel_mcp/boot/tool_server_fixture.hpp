#pragma once
// A server with the tools a graph-mode boot registers, for the tests that reshape its tool set:
// the built-in tools, the graph tools (explore and read_code_source disabled, the graph not
// being a code graph) and, when asked, a one-recipe catalog's two routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.hpp"
#include "ombrel_mcp/boot/graph_tools.hpp"
#include "ombrel_mcp/csv_http/state.hpp"
#include "ombrel_mcp/recipe_queries/config.hpp"
#include "ombrel_mcp/recipe_queries/routes.hpp"
#include "ombrel_mcp/tools/explore.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace ombrel_mcp::boot::testing {

inline std::shared_ptr<const recipe_queries::RecipeCatalog> one_recipe_catalog() {
  const auto value = common::json::Value::parse(
                         R"({"r": {"description": "Tracks.", "queries": {"all": {"description": "Every track.",
                             "cypher": "MATCH (t:Track) RETURN t.title AS title",
                             "parameters": {"type": "object", "additionalProperties": false, "required": [],
                                            "properties": {}}}}}})")
                         ->sorted();
  auto catalog = recipe_queries::RecipeCatalog::from_manifest_value(&value);
  EXPECT_TRUE(catalog.has_value());
  return std::make_shared<const recipe_queries::RecipeCatalog>(catalog ? std::move(*catalog)
                                                                       : recipe_queries::RecipeCatalog{});
}

inline std::shared_ptr<vireo::server::server::McpServer> boot_tool_server(bool recipes) {
  const auto state = tools::GraphState::create(std::nullopt);
  auto server = *vireo::server::server::McpServer::create(
      vireo::server::server::ServerOptions::from_manifest(nullptr, "tool-set-test"));
  register_ombrel_tools(*server, state, nullptr, {}, std::nullopt,
                        std::make_shared<const csv_http::CsvHttpState>(csv_http::NotConfigured{}), {});
  tools::disable_code_tools_without_code(*server, state);
  if (recipes) {
    const auto added = recipe_queries::register_recipe_query_routes(*server, state, one_recipe_catalog());
    EXPECT_EQ(added.value_or(0), 2u);
  }
  return server;
}

// Every route name, sorted, a disabled one marked "(disabled)".
inline std::vector<std::string> shown_routes(const vireo::server::server::McpServer& server) {
  auto names = server.tools().route_names();
  std::sort(names.begin(), names.end());
  for (auto& name : names) {
    if (server.tools().is_disabled(name)) name += " (disabled)";
  }
  return names;
}

// The names of the routes served, sorted.
inline std::vector<std::string> enabled_routes(const vireo::server::server::McpServer& server) {
  auto names = server.tools().enabled_names();
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ombrel_mcp::boot::testing
