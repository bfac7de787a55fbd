// The graph server's transport on standard input and output with the built-in tools and one
// protected query route, `echo`, whose query parameters sit at params.arguments.params; it
// answers with its arguments. For tests that drive it with an independent MCP client. An optional
// argument names a file that receives the exit status once the service has ended.
#include <unistd.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel_mcp/transport/query_routes.hpp"
#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/stdio_serving.hpp"

namespace {

using common::json::Value;
using vireo::server::server::CallToolResult;
using vireo::server::server::McpServer;
using vireo::server::server::ToolCallContext;

const std::vector<std::string> kEchoPath = {"params", "arguments", "params"};

void add_echo_route(McpServer& server) {
  vireo::server::server::Tool tool;
  tool.name = "echo";
  tool.description = "Answers with its arguments.";
  tool.input_schema = std::make_shared<const Value>(Value::object({{"type", Value::string("object")}}));
  server.tools().add_route({std::move(tool), [](const ToolCallContext& ctx) {
                              const Value arguments = ctx.arguments.value_or(Value::object());
                              return std::expected<CallToolResult, vireo::protocol::ErrorObject>(
                                  CallToolResult::text(arguments.to_text(common::json::Layout::kCompact)));
                            }});
  ombrel_mcp::transport::protect_query_route(server, "echo", kEchoPath);
}

// The server with its echo route on the graph server's transport.
std::expected<vireo::test_support::StdioServing, std::string> set_up() {
  auto server = McpServer::create(vireo::server::server::ServerOptions::from_manifest(nullptr, "stdio-test-server"));
  if (!server) return std::unexpected(std::move(server.error()));
  add_echo_route(**server);
  auto routes = ombrel_mcp::transport::route_pointers(nullptr, false);
  routes.insert_or_assign("echo", kEchoPath);
  auto transport = ombrel_mcp::transport::QueryAwareStdio::open(
      STDIN_FILENO, STDOUT_FILENO, std::make_shared<const ombrel_mcp::transport::RouteTable>(std::move(routes)));
  if (!transport) return std::unexpected(std::move(transport.error()));
  return vireo::test_support::StdioServing{std::move(*server), std::move(*transport)};
}

}  // namespace

int main(int argc, char** argv) { return vireo::test_support::run_test_server(argc, argv, set_up); }
