// The graph tools on the graph server's transport over standard input and output: the server
// core's built-in tools and the graph tools, read-only, for the graph file given as the second
// argument, with no CSV side server. For tests that drive it with an independent MCP client.
//
//   ombrel_mcp_test_server STATUS_FILE GRAPH.omb [CYPHER [RECIPES]]
//
// With CYPHER, the file is first written with the graph that statement creates. With RECIPES, a
// `cypher_recipes` value as JSON text, the recipe tools serve that catalog too.
#include <unistd.h>

#include <expected>
#include <memory>
#include <string>

#include "common/json/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel_mcp/recipe_queries/config.hpp"
#include "ombrel_mcp/recipe_queries/routes.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/register.hpp"
#include "ombrel_mcp/transport/query_routes.hpp"
#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/stdio_serving.hpp"

namespace {

using vireo::server::server::McpServer;

std::expected<void, std::string> write_graph(const std::string& path, const std::string& cypher) {
  auto graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
  if (auto written = ombrel::graph::session::execute_mut(*graph, cypher, {}); !written) {
    return std::unexpected(written.error().message());
  }
  if (auto saved = ombrel::graph::io::save_graph_with(graph, path); !saved) return std::unexpected(saved.error().message);
  return {};
}

// Registers the recipe tools for the catalog of the JSON text `recipes`.
std::expected<void, std::string> add_recipes(McpServer& server, const ombrel_mcp::tools::GraphState& state,
                                             const std::string& recipes) {
  auto value = common::json::Value::parse(recipes);
  if (!value) return std::unexpected(value.error().message());
  const common::json::Value sorted = value->sorted();
  auto catalog = ombrel_mcp::recipe_queries::RecipeCatalog::from_manifest_value(&sorted);
  if (!catalog) return std::unexpected(catalog.error().render());
  auto added = ombrel_mcp::recipe_queries::register_recipe_query_routes(
      server, state, std::make_shared<const ombrel_mcp::recipe_queries::RecipeCatalog>(std::move(*catalog)));
  if (!added) return std::unexpected(std::move(added.error()));
  return {};
}

std::expected<vireo::test_support::StdioServing, std::string> set_up(int argc, char** argv) {
  if (argc < 3) {
    return std::unexpected(std::string("usage: ombrel_mcp_test_server STATUS_FILE GRAPH.omb [CYPHER [RECIPES]]"));
  }
  if (argc > 3) {
    if (auto written = write_graph(argv[2], argv[3]); !written) return std::unexpected(std::move(written.error()));
  }
  ombrel_mcp::tools::GraphState state = ombrel_mcp::tools::GraphState::create(std::nullopt);
  state.set_read_only(true);
  if (auto opened = ombrel_mcp::tools::open_or_create(state, argv[2], std::nullopt); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  auto server = McpServer::create(vireo::server::server::ServerOptions::from_manifest(nullptr, "ombrel-mcp-test-server"));
  if (!server) return std::unexpected(std::move(server.error()));
  ombrel_mcp::tools::register_graph_tools(
      **server, state, {}, {},
      std::make_shared<const ombrel_mcp::csv_http::CsvHttpState>(ombrel_mcp::csv_http::NotConfigured{}));
  const bool has_recipes = argc > 4;
  if (has_recipes) {
    if (auto added = add_recipes(**server, state, argv[4]); !added) return std::unexpected(std::move(added.error()));
  }
  auto routes = std::make_shared<const ombrel_mcp::transport::RouteTable>(
      ombrel_mcp::transport::route_pointers(nullptr, has_recipes));
  auto transport = ombrel_mcp::transport::QueryAwareStdio::open(STDIN_FILENO, STDOUT_FILENO, std::move(routes));
  if (!transport) return std::unexpected(std::move(transport.error()));
  return vireo::test_support::StdioServing{std::move(*server), std::move(*transport)};
}

}  // namespace

int main(int argc, char** argv) {
  return vireo::test_support::run_test_server(argc, argv, [&] { return set_up(argc, argv); });
}
