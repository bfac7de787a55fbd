// An MCP server with the built-in tools on standard input and output, for tests that drive it
// with an independent MCP client. An optional first argument names a file that receives the exit
// status once the service has ended, since the client may kill the process after that; an
// optional second one is a directory served as a local workspace's root (empty for a workspace
// that waits for a client root), and a third one, "adopt", lets it adopt the client's roots.
// A second argument "static" serves the arguments after it as static source roots instead, and
// "github" serves the third as a github workspace's root, cloning "{fourth}{owner/name}.git".
// The variable VIREO_TEST_SERVER_GITHUB set to "1" turns the GitHub tools on (they still need a
// token), as `builtins.github: true` in a manifest does; VIREO_TEST_SERVER_SCREEN set to "0" turns
// the stargazer screening off, as `builtins.screen_stargazers: false` does.
#include <unistd.h>

#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vireo/protocol/line_transport.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/stdio_serving.hpp"

namespace {

using vireo::server::server::McpServer;
using vireo::server::server::ServerOptions;

ServerOptions options_for(int argc, char** argv) {
  ServerOptions options = ServerOptions::from_manifest(nullptr, "vireo-test-server");
  const char* github = std::getenv("VIREO_TEST_SERVER_GITHUB");
  options.builtins.github = github != nullptr && std::string_view(github) == "1";
  const char* screen = std::getenv("VIREO_TEST_SERVER_SCREEN");
  options.builtins.screen_stargazers = screen == nullptr || std::string_view(screen) != "0";
  if (argc <= 2) return options;
  if (std::string_view(argv[2]) == "static") {
    return std::move(options).with_static_source_roots(std::vector<std::string>(argv + 3, argv + argc));
  }
  if (std::string_view(argv[2]) == "github" && argc > 4) {
    return std::move(options).with_workspace(
        vireo::server::workspace::Workspace::github(argv[3]).with_clone_base(argv[4]));
  }
  auto workspace = vireo::server::workspace::Workspace::local(argv[2]);
  if (argc > 3 && std::string_view(argv[3]) == "adopt") workspace = std::move(workspace).with_adopt_client_roots();
  return std::move(options).with_workspace(std::move(workspace));
}

}  // namespace

int main(int argc, char** argv) {
  return vireo::test_support::run_test_server(
      argc, argv, [&]() -> std::expected<vireo::test_support::StdioServing, std::string> {
        auto server = McpServer::create(options_for(argc, argv));
        if (!server) return std::unexpected(std::move(server.error()));
        auto transport = vireo::protocol::LineTransport::open(STDIN_FILENO, STDOUT_FILENO);
        if (!transport) return std::unexpected(std::move(transport.error()));
        return vireo::test_support::StdioServing{std::move(*server), std::move(*transport)};
      });
}
