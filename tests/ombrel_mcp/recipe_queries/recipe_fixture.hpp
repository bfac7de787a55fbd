#pragma once
// A recipe catalog, a served graph of 250 Track nodes and a server with the recipe tools, for the
// tests of the recipe tools, which call their routes as an agent does.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel_mcp/recipe_queries/config.hpp"
#include "ombrel_mcp/recipe_queries/routes.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/tool_call.hpp"

namespace ombrel_mcp::recipe_queries::testing {

// The recipe r: `limited` (LIMIT $n), `all` (every track), `typed` (a string and an integer list),
// `values` (one row of every JSON form), `none` (no variables) and `broken` (fails when it runs);
// the recipe s holds q, which r lacks.
inline constexpr std::string_view kCatalogJson = R"({
  "r": {"description": "Track queries.", "queries": {
    "limited": {"description": "The first n tracks.", "cypher": "MATCH (t:Track) RETURN t.n AS n ORDER BY n LIMIT $n",
                "parameters": {"type": "object", "additionalProperties": false, "required": ["n"],
                               "properties": {"n": {"type": "integer", "minimum": 0}}}},
    "all": {"description": "Every track.", "cypher": "MATCH (t:Track) RETURN t.n AS n ORDER BY n",
            "parameters": {"type": "object", "additionalProperties": false, "required": [], "properties": {}}},
    "typed": {"description": "Tracks by title and numbers.",
              "cypher": "MATCH (t:Track) WHERE t.title = $title AND t.n IN $ns RETURN t.n AS n, t.title AS title",
              "parameters": {"type": "object", "additionalProperties": false, "required": ["title", "ns"],
                             "properties": {"title": {"type": "string"},
                                            "ns": {"type": "array", "items": {"type": "integer"}}}}},
    "values": {"description": "Values of every JSON form.",
               "cypher": "MATCH (t:Track) WHERE t.n = 1 RETURN t, 2.0 AS f, 1e20 AS big, -0.0 AS nz, 0.1 AS p, 'a\\\"\\n\u00e9' AS s, [1, [2.5, null], {b: 1, a: true}] AS nested, 9223372036854775807 AS top, -5 AS neg",
               "parameters": {"type": "object", "additionalProperties": false, "required": [], "properties": {}}},
    "none": {"description": "One row.", "cypher": "RETURN 1 AS one",
             "parameters": {"type": "object", "additionalProperties": false, "required": [], "properties": {}}},
    "broken": {"description": "Fails at run time.", "cypher": "UNWIND $xs AS x RETURN 1 / x AS q",
               "parameters": {"type": "object", "additionalProperties": false, "required": ["xs"],
                              "properties": {"xs": {"type": "array", "items": {"type": "integer"}}}}}}},
  "s": {"description": "Another recipe.", "queries": {
    "q": {"description": "One row.", "cypher": "RETURN 2 AS two",
          "parameters": {"type": "object", "additionalProperties": false, "required": [], "properties": {}}}}}
})";

inline common::json::Value json(std::string_view text) {
  auto parsed = common::json::Value::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : common::json::Value();
}

// The catalog of the `cypher_recipes` value `text`.
inline std::shared_ptr<const RecipeCatalog> shared_catalog(std::string_view text) {
  const common::json::Value value = json(text).sorted();
  auto catalog = RecipeCatalog::from_manifest_value(&value);
  EXPECT_TRUE(catalog.has_value()) << (catalog ? "" : catalog.error().render());
  return std::make_shared<const RecipeCatalog>(catalog ? std::move(*catalog) : RecipeCatalog{});
}

// A state whose active graph holds the Track nodes 1 to 250, each with its number `n` and the
// title "T{n}"; shown as the workspace root /work/repo.
inline tools::GraphState tracks_state() {
  tools::GraphState state = tools::GraphState::create(std::nullopt);
  state.set_read_only(true);
  auto graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
  const auto written = ombrel::graph::session::execute_mut(
      *graph, "UNWIND range(1, 250) AS i CREATE (:Track {n: i, title: 'T' + toString(i)})", {});
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message());
  state.active().update([&](std::optional<tools::ActiveGraph>& slot) {
    slot.emplace();
    slot->graph.graph = graph;
    slot->display_path = "/work/repo";
    slot->load_generation = 1;
  });
  return state;
}

// A server holding the built-in tools and the recipe tools over `state` and `catalog`.
inline std::shared_ptr<vireo::server::server::McpServer> recipe_server(tools::GraphState state,
                                                                       std::shared_ptr<const RecipeCatalog> catalog) {
  auto server = *vireo::server::server::McpServer::create(
      vireo::server::server::ServerOptions::from_manifest(nullptr, "recipe-test"));
  const auto added = register_recipe_query_routes(*server, std::move(state), std::move(catalog));
  EXPECT_TRUE(added.has_value()) << (added ? "" : added.error());
  return server;
}

// The result of calling the route `tool` with the arguments `arguments` (none: no object).
inline vireo::server::server::CallToolResult call(const vireo::server::server::McpServer& server,
                                                  std::string_view tool,
                                                  std::optional<common::json::Value> arguments) {
  vireo::test_support::ToolCaller caller;
  auto result = caller.call(server, tool, arguments);
  EXPECT_TRUE(result.has_value());
  return result ? std::move(*result) : vireo::server::server::CallToolResult{};
}

// The structured content of `result`, after checking that its one text item holds the same JSON.
inline common::json::Value content_of(const vireo::server::server::CallToolResult& result) {
  EXPECT_EQ(result.content.size(), 1u);
  EXPECT_TRUE(result.structured_content.has_value());
  if (result.content.size() != 1 || !result.structured_content) return common::json::Value();
  const auto parsed = common::json::Value::parse(vireo::test_support::text_of(result));
  EXPECT_TRUE(parsed.has_value());
  if (parsed) {
    EXPECT_EQ(*parsed, *result.structured_content);
  }
  return *result.structured_content;
}

}  // namespace ombrel_mcp::recipe_queries::testing
