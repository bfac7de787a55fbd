// The graph tools and the two code-graph tools on the graph server's transport over standard
// input and output, read-only, for the graph file given as the second argument and the source
// root given as the third; the code-graph tools are hidden when the graph holds no code, as a
// read-only single-graph server hides them. For tests that drive it with an independent MCP
// client.
//
//   code_tools_test_server STATUS_FILE GRAPH.omb SOURCE_ROOT
#include <unistd.h>

#include <expected>
#include <memory>
#include <string>

#include "ombrel_mcp/tools/code_source.hpp"
#include "ombrel_mcp/tools/explore.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/register.hpp"
#include "ombrel_mcp/transport/query_routes.hpp"
#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/stdio_serving.hpp"

namespace {

using vireo::server::server::McpServer;
namespace tools = ombrel_mcp::tools;

// The graph tools and the code-graph tools over `state`, on `server`.
void register_code_server_tools(McpServer& server, const tools::GraphState& state) {
  tools::register_graph_tools(server, state, {}, {},
                              std::make_shared<const ombrel_mcp::csv_http::CsvHttpState>(
                                  ombrel_mcp::csv_http::NotConfigured{}));
  tools::register_read_code_source(server, state, server.options().source_roots);
  tools::register_explore(server, state, server.options().source_roots);
  tools::disable_code_tools_without_code(server, state);
}

std::expected<vireo::test_support::StdioServing, std::string> set_up(int argc, char** argv) {
  if (argc < 4) return std::unexpected(std::string("usage: code_tools_test_server STATUS_FILE GRAPH.omb SOURCE_ROOT"));
  tools::GraphState state = tools::GraphState::create(std::nullopt);
  state.set_read_only(true);
  if (auto opened = tools::open_or_create(state, argv[2], std::nullopt); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  auto server = McpServer::create(
      vireo::server::server::ServerOptions::from_manifest(nullptr, "code-tools-test-server")
          .with_static_source_roots({argv[3]}));
  if (!server) return std::unexpected(std::move(server.error()));
  register_code_server_tools(**server, state);
  auto routes = std::make_shared<const ombrel_mcp::transport::RouteTable>(
      ombrel_mcp::transport::route_pointers(nullptr, false));
  auto stdio = ombrel_mcp::transport::QueryAwareStdio::open(STDIN_FILENO, STDOUT_FILENO, std::move(routes));
  if (!stdio) return std::unexpected(std::move(stdio.error()));
  return vireo::test_support::StdioServing{std::move(*server), std::move(*stdio)};
}

}  // namespace

int main(int argc, char** argv) {
  return vireo::test_support::run_test_server(argc, argv, [&] { return set_up(argc, argv); });
}
