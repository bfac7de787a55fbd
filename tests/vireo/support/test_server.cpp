// An MCP server with the built-in tools on standard input and output, for tests that drive it
// with an independent MCP client. An optional argument names a file that receives the exit
// status once the service has ended, since the client may kill the process after that.
#include <unistd.h>

#include <expected>
#include <string>
#include <utility>

#include "vireo/protocol/line_transport.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/stdio_serving.hpp"

int main(int argc, char** argv) {
  using vireo::server::server::McpServer;
  return vireo::test_support::run_test_server(
      argc, argv, []() -> std::expected<vireo::test_support::StdioServing, std::string> {
        auto server = McpServer::create(vireo::server::server::ServerOptions::from_manifest(nullptr, "vireo-test-server"));
        if (!server) return std::unexpected(std::move(server.error()));
        auto transport = vireo::protocol::LineTransport::open(STDIN_FILENO, STDOUT_FILENO);
        if (!transport) return std::unexpected(std::move(transport.error()));
        return vireo::test_support::StdioServing{std::move(*server), std::move(*transport)};
      });
}
