#pragma once
// What the graph test servers share: a read-only state on a graph file, the graph tools
// registered on a server, and the graph server's stdio transport around it.
#include <unistd.h>

#include <expected>
#include <memory>
#include <string>

#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/register.hpp"
#include "ombrel_mcp/transport/query_routes.hpp"
#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/stdio_serving.hpp"

namespace ombrel_mcp::test_support {

// A read-only state with the graph file at `path` open.
inline std::expected<tools::GraphState, std::string> read_only_state(const std::string& path) {
  tools::GraphState state = tools::GraphState::create(std::nullopt);
  state.set_read_only(true);
  if (auto opened = tools::open_or_create(state, path, std::nullopt); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return state;
}

// Registers the graph tools over `state` (default builtins, no CSV side server) and puts
// `server` on the graph server's transport over standard input and output.
inline std::expected<vireo::test_support::StdioServing, std::string> serve_graph_tools(
    std::shared_ptr<vireo::server::server::McpServer> server, const tools::GraphState& state) {
  tools::register_graph_tools(*server, state, {}, {},
                              std::make_shared<const csv_http::CsvHttpState>(csv_http::NotConfigured{}));
  auto routes = std::make_shared<const transport::RouteTable>(transport::route_pointers(nullptr, false));
  auto stdio = transport::QueryAwareStdio::open(STDIN_FILENO, STDOUT_FILENO, std::move(routes));
  if (!stdio) return std::unexpected(std::move(stdio.error()));
  return vireo::test_support::StdioServing{std::move(server), std::move(*stdio)};
}

}  // namespace ombrel_mcp::test_support
