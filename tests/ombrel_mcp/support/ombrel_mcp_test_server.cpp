// The graph tools on the graph server's transport over standard input and output: the server
// core's built-in tools and the graph tools, read-only unless --writable, for the graph file
// given as the second argument, with no CSV side server. For tests that drive it with an
// independent MCP client.
//
//   ombrel_mcp_test_server STATUS_FILE GRAPH.omb [CYPHER [MANIFEST]] [--writable]
//
// With CYPHER, the file is first written with the graph that statement creates; with MANIFEST,
// the manifest's Cypher tools follow the graph tools, and the recipe tools serve its
// `extensions.cypher_recipes`. With --writable, the server is write-enabled, as a host that
// allows writes registers it.
#include <unistd.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel_mcp/cypher_tools.hpp"
#include "ombrel_mcp/recipe_queries/config.hpp"
#include "ombrel_mcp/recipe_queries/routes.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/register.hpp"
#include "ombrel_mcp/transport/query_routes.hpp"
#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "vireo/server/manifest/manifest.hpp"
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

// The recipe tools over the manifest's catalog; false when it declares no recipe.
std::expected<bool, std::string> add_recipes(McpServer& server, const ombrel_mcp::tools::GraphState& state,
                                             const vireo::server::manifest::Manifest& manifest) {
  auto catalog = ombrel_mcp::recipe_queries::RecipeCatalog::from_manifest_value(
      manifest.extensions.find("cypher_recipes"));
  if (!catalog) return std::unexpected(catalog.error().render());
  auto added = ombrel_mcp::recipe_queries::register_recipe_query_routes(
      server, state, std::make_shared<const ombrel_mcp::recipe_queries::RecipeCatalog>(std::move(*catalog)));
  if (!added) return std::unexpected(std::move(added.error()));
  return *added != 0;
}

std::expected<vireo::test_support::StdioServing, std::string> set_up(int argc, char** argv) {
  const bool writable = argc > 3 && std::string_view(argv[argc - 1]) == "--writable";
  if (writable) --argc;
  if (argc < 3) {
    return std::unexpected(
        std::string("usage: ombrel_mcp_test_server STATUS_FILE GRAPH.omb [CYPHER [MANIFEST]] [--writable]"));
  }
  if (argc > 3) {
    if (auto written = write_graph(argv[2], argv[3]); !written) return std::unexpected(std::move(written.error()));
  }
  std::optional<vireo::server::manifest::Manifest> manifest;
  if (argc > 4) {
    auto loaded = vireo::server::manifest::load(argv[4]);
    if (!loaded) return std::unexpected(loaded.error().message());
    manifest = std::move(*loaded);
  }
  ombrel_mcp::tools::GraphState state = ombrel_mcp::tools::GraphState::create(std::nullopt);
  state.set_read_only(!writable);
  if (auto opened = ombrel_mcp::tools::open_or_create(state, argv[2], std::nullopt); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  auto server = McpServer::create(vireo::server::server::ServerOptions::from_manifest(nullptr, "ombrel-mcp-test-server"));
  if (!server) return std::unexpected(std::move(server.error()));
  const auto csv = std::make_shared<const ombrel_mcp::csv_http::CsvHttpState>(ombrel_mcp::csv_http::NotConfigured{});
  ombrel_mcp::tools::register_graph_tools(**server, state, {.save_graph = writable, .writable = writable}, {}, csv);
  bool has_recipes = false;
  if (manifest) {
    ombrel_mcp::register_cypher_tools(**server, manifest->tools, state, csv);
    auto added = add_recipes(**server, state, *manifest);
    if (!added) return std::unexpected(std::move(added.error()));
    has_recipes = *added;
  }
  auto routes = std::make_shared<const ombrel_mcp::transport::RouteTable>(
      ombrel_mcp::transport::route_pointers(manifest ? &*manifest : nullptr, has_recipes));
  auto transport = ombrel_mcp::transport::QueryAwareStdio::open(STDIN_FILENO, STDOUT_FILENO, std::move(routes));
  if (!transport) return std::unexpected(std::move(transport.error()));
  return vireo::test_support::StdioServing{std::move(*server), std::move(*transport)};
}

}  // namespace

int main(int argc, char** argv) {
  return vireo::test_support::run_test_server(argc, argv, [&] { return set_up(argc, argv); });
}
