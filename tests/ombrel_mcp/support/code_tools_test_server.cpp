// The graph tools and the two code-graph tools on the graph server's transport over standard
// input and output, read-only, for the graph file given as the second argument and the source
// root given as the third; the code-graph tools are hidden when the graph holds no code. For
// tests that drive it with an independent MCP client.
//
//   code_tools_test_server STATUS_FILE GRAPH.omb SOURCE_ROOT
#include <expected>
#include <string>

#include "ombrel_mcp/support/graph_stdio_serving.hpp"
#include "ombrel_mcp/tools/code_source.hpp"
#include "ombrel_mcp/tools/explore.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/stdio_serving.hpp"

namespace {

using vireo::server::server::McpServer;

std::expected<vireo::test_support::StdioServing, std::string> set_up(int argc, char** argv) {
  if (argc < 4) return std::unexpected(std::string("usage: code_tools_test_server STATUS_FILE GRAPH.omb SOURCE_ROOT"));
  auto state = ombrel_mcp::test_support::read_only_state(argv[2]);
  if (!state) return std::unexpected(std::move(state.error()));
  auto server = McpServer::create(vireo::server::server::ServerOptions::from_manifest(nullptr, "code-tools-test-server")
                                      .with_static_source_roots({argv[3]}));
  if (!server) return std::unexpected(std::move(server.error()));
  const auto roots = (*server)->options().source_roots;
  ombrel_mcp::tools::register_read_code_source(**server, *state, roots);
  ombrel_mcp::tools::register_explore(**server, *state, roots);
  ombrel_mcp::tools::disable_code_tools_without_code(**server, *state);
  return ombrel_mcp::test_support::serve_graph_tools(std::move(*server), *state);
}

}  // namespace

int main(int argc, char** argv) {
  return vireo::test_support::run_test_server(argc, argv, [&] { return set_up(argc, argv); });
}
