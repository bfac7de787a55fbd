/*
 * Checks how register_recipe_query_routes puts the two recipe tools on an MCP server and what
 * those tools then answer. The registration tests build a bare server, register against it and
 * compare the route table before and after, so a refused or empty registration must leave it as it
 * was. The other behaviour tests start from a ready recipe server made by the fixture and call a
 * tool on it, comparing structured content or text. The expected listings are tied to the
 * fixture's kCatalogJson, so a change to that catalog must be matched here.
 */
#include "ombrel_mcp/recipe_queries/routes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel_mcp/recipe_queries/recipe_fixture.hpp"
#include "ombrel_mcp/recipe_queries/wire_schemas.hpp"
#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "vireo/protocol/memory_transport.hpp"
#include "vireo/protocol/peer.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace ombrel_mcp::recipe_queries {
namespace {

using common::json::Value;
using vireo::server::server::McpServer;

// The starting point for the registration tests: the recipe routes are not yet on it, so each test
// decides what is registered first.
std::shared_ptr<McpServer> plain_server() {
  return *McpServer::create(vireo::server::server::ServerOptions::from_manifest(nullptr, "recipe-test"));
}

// The protocol answer to a "tools/call" of `tool` without arguments.
vireo::protocol::HandlerAnswer call_by_protocol(McpServer& server, std::string_view tool) {
  // Declared before the peer, so the transport that the peer is built on is destroyed after it.
  auto ends = vireo::protocol::MemoryTransport::pair();
  vireo::protocol::Peer peer(*ends.first);
  vireo::protocol::RequestContext request{.peer = peer, .meta = {}, .protocol_version = {}, .rules = {},
                                          .extensions = {}, .cancellation = {}};
  // Going through handle_request instead of the route table shows what a client would get for a
  // tool name that has no route.
  return server.handle_request("tools/call", Value::object({{"name", Value::string(std::string(tool))}}), request);
}

// Occupies a tool name with a handler that answers "stub". That text later tells whether the name
// still leads here or has been taken over.
void add_stub_route(McpServer& server, std::string_view name) {
  vireo::server::server::Tool tool;
  tool.name = std::string(name);
  server.tools().add_route({std::move(tool), [](const vireo::server::server::ToolCallContext&) {
                              return std::expected<vireo::server::server::CallToolResult, vireo::protocol::ErrorObject>(
                                  vireo::server::server::CallToolResult::text("stub"));
                            }});
}

TEST(Routes, Register) {
  // The conflict cases need a catalog that holds recipes, since an empty one adds no routes at
  // all.
  const auto catalog = testing::shared_catalog(testing::kCatalogJson);
  {
    SCOPED_TRACE("an empty catalog");
    auto server = plain_server();
    // The count is taken first and compared later, so the test does not depend on how many routes
    // a new server starts with.
    const auto before = server->tools().route_names().size();
    const auto added = register_recipe_query_routes(*server, tools::GraphState::create(std::nullopt),
                                                    std::make_shared<const RecipeCatalog>());
    // An empty catalog is a success with a count of 0, not an error; the caller has to look at the
    // count to learn that no tool was added.
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(*added, 0u);
    EXPECT_EQ(server->tools().route_names().size(), before);
    for (const std::string_view tool : {"list_recipe_queries", "run_recipe_query"}) {
      const auto answer = call_by_protocol(*server, tool);
      ASSERT_TRUE(std::holds_alternative<vireo::protocol::ErrorObject>(answer));
      EXPECT_EQ(std::get<vireo::protocol::ErrorObject>(answer).message, "tool not found");
    }
  }
  // The message names just the tools that clash, so "run taken" leaves out the free
  // list_recipe_queries. In "both taken" the stubs go in as run, list, yet the message gives list,
  // run: its order does not follow the order of registration.
  const struct {
    const char* name;
    std::vector<std::string_view> taken;
    std::string error;
  } conflicts[] = {
      {"run taken", {"run_recipe_query"},
       "Cypher recipe routes conflict with already-registered tool(s): run_recipe_query"},
      {"both taken", {"run_recipe_query", "list_recipe_queries"},
       "Cypher recipe routes conflict with already-registered tool(s): list_recipe_queries, run_recipe_query"},
  };
  for (const auto& c : conflicts) {
    SCOPED_TRACE(c.name);
    auto server = plain_server();
    for (const auto name : c.taken) add_stub_route(*server, name);
    const auto before = server->tools().route_names().size();
    const auto added = register_recipe_query_routes(*server, tools::GraphState::create(std::nullopt), catalog);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), c.error);
    // Registration is all or nothing. With "run taken" the name list_recipe_queries is still free,
    // so adding that half before failing would raise the count by one.
    EXPECT_EQ(server->tools().route_names().size(), before);
    // The earlier route must survive the refusal; an answer other than "stub" would mean it had
    // been replaced.
    EXPECT_EQ(vireo::test_support::text_of(testing::call(*server, c.taken.front(), std::nullopt)), "stub");
  }
}

TEST(Routes, Descriptors) {
  auto server = plain_server();
  const auto added =
      register_recipe_query_routes(*server, tools::GraphState::create(std::nullopt), testing::shared_catalog(testing::kCatalogJson));
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(*added, 2u);
  // Both tools share one set of hints. They are compared as a whole value, so an extra or lost
  // hint fails as well as a changed one.
  const Value annotations = testing::json(
      R"({"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true})");
  // The descriptions are pinned word for word, while the schemas are compared with what the wire
  // schema functions return. Editing a schema there does not break this test, but attaching the
  // wrong one to a route does.
  const struct {
    const char* name;
    const char* description;
    const Value& input;
    const Value& output;
  } tools[] = {
      {"list_recipe_queries",
       "List the boot-validated Cypher recipe catalog. Omit `recipe` for compact recipe summaries; provide it to "
       "inspect that recipe's named queries and parameter schemas.",
       *list_recipe_queries_input_schema(), list_recipe_queries_output_schema()},
      {"run_recipe_query",
       "Run one exact, boot-validated, read-only Cypher recipe query with strictly validated variables. Returns all "
       "rows up to the MCP payload limit or a structured error; use cypher_query for unmatched or broader questions.",
       *run_recipe_query_input_schema(), run_recipe_query_output_schema()},
  };
  for (const auto& t : tools) {
    SCOPED_TRACE(t.name);
    const auto* route = server->tools().find(t.name);
    // Stops here when the route is absent, because the checks below read through the pointer.
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->tool.description, t.description);
    EXPECT_FALSE(route->tool.title.has_value());
    EXPECT_EQ(route->tool.annotations, annotations);
    ASSERT_NE(route->tool.input_schema, nullptr);
    EXPECT_EQ(*route->tool.input_schema, t.input);
    EXPECT_EQ(route->tool.output_schema, t.output);
  }
}

TEST(Routes, RunRouteRefusesVariablesThatDoNotReadExactly) {
  const auto server = testing::recipe_server(testing::tracks_state(), testing::shared_catalog(testing::kCatalogJson));
  // The value of n is 2^63, one more than the largest signed 64-bit integer, 9223372036854775807.
  const std::string line =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"run_recipe_query","arguments":)"
      R"({"recipe":"r","query":"limited","variables":{"n":9223372036854775808}}}})";
  vireo::protocol::Extensions extensions;
  // Hands the request's own text to the call beside the parsed arguments. Both come from the same
  // line, so the two views of n agree.
  extensions.insert(transport::RawJsonRpcRequest{std::make_shared<const std::string>(line), false});
  vireo::test_support::ToolCaller caller;
  const auto refused = caller.call(*server, "run_recipe_query", *Value::parse(line)->find("params")->find("arguments"),
                                   std::move(extensions));
  // The call itself succeeds and the refusal travels inside the tool result: is_error is set,
  // there is plain text, and no structured content. The wording also differs from the schema
  // validator's "outside Ombrel's exact signed 64-bit range".
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->is_error);
  EXPECT_FALSE(refused->structured_content.has_value());
  EXPECT_EQ(vireo::test_support::text_of(*refused), "Query parameter $.n integer is outside the signed 64-bit range");
}

TEST(Routes, Listing) {
  const auto server = testing::recipe_server(tools::GraphState::create(std::nullopt), testing::shared_catalog(testing::kCatalogJson));
  const std::string compact =
      R"({"recipes":[{"description":"Track queries.","name":"r","query_count":6},)"
      R"({"description":"Another recipe.","name":"s","query_count":1}]})";
  // Absent arguments, an empty object and a null recipe all give the compact summaries. An empty
  // string does not count as omitted: it is looked up and refused as unknown_recipe. An extra key
  // is refused even when the recipe beside it exists.
  const struct {
    const char* name;
    std::optional<std::string_view> arguments;
    std::string listing;  // the structured content's compact text
    bool is_error;
  } cases[] = {
      {"no arguments", std::nullopt, compact, false},
      {"an empty object", "{}", compact, false},
      {"a null recipe", R"({"recipe": null})", compact, false},
      {"a named recipe", R"({"recipe": "s"})",
       R"({"recipes":[{"description":"Another recipe.","name":"s","queries":[{"description":"One row.","name":"q",)"
       R"("parameters":{"additionalProperties":false,"properties":{},"required":[],"type":"object"}}],)"
       R"("query_count":1}]})",
       false},
      {"the empty name", R"({"recipe": ""})",
       R"({"code":"unknown_recipe","details":{"recipe":""},"message":"Unknown recipe \"\"."})", true},
      {"a second key", R"({"recipe": "s", "verbose": true})",
       R"({"code":"invalid_request","details":{"reason":"unknown field `verbose`, expected `recipe`"},)"
       R"("message":"Recipe tool request is invalid."})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps "no arguments" apart from "{}": nullopt is passed on as it is instead of being parsed.
    const std::optional<Value> arguments = c.arguments ? std::optional<Value>(testing::json(*c.arguments)) : std::nullopt;
    const auto result = testing::call(*server, "list_recipe_queries", arguments);
    EXPECT_EQ(result.is_error, c.is_error);
    // Errors are read from the structured content just like listings, so both kinds of case share
    // this comparison.
    EXPECT_EQ(testing::content_of(result).to_text(common::json::Layout::kCompact), c.listing);
  }
}

TEST(Routes, ListingOfARecipeGivesEveryQueryWithItsStoredParameters) {
  // The server and the test hold the same catalog, so the listing is checked against the very
  // definitions it was made from.
  const auto catalog = testing::shared_catalog(testing::kCatalogJson);
  const auto server = testing::recipe_server(tools::GraphState::create(std::nullopt), catalog);
  const Value listing = testing::content_of(testing::call(*server, "list_recipe_queries", testing::json(R"({"recipe": "r"})")));
  const auto& recipes = *listing.find("recipes")->as_array();
  ASSERT_EQ(recipes.size(), 1u);
  const auto& queries = *recipes[0].find("queries")->as_array();
  const RecipeDefinition& stored = catalog->recipes.at("r");
  EXPECT_EQ(*recipes[0].find("query_count"), Value::from_u64(queries.size()));
  // Must come before the loop, which advances the stored iterator without testing for its end; a
  // longer listing would run past it.
  ASSERT_EQ(queries.size(), stored.queries.size());
  // Walks the stored queries in step with the listing, so the listing must also keep the catalog's
  // order.
  auto query = stored.queries.begin();
  for (const Value& summary : queries) {
    SCOPED_TRACE(query->first);
    EXPECT_EQ(*summary.find("name"), Value::string(query->second.name));
    EXPECT_EQ(*summary.find("description"), Value::string(query->second.description));
    EXPECT_EQ(*summary.find("parameters"), query->second.parameters);
    ++query;
  }
}

}  // namespace
}  // namespace ombrel_mcp::recipe_queries
