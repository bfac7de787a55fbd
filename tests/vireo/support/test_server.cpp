// An MCP server with the built-in tools on standard input and output, for tests that drive it
// with an independent MCP client. An optional first argument names a file that receives the exit
// status once the service has ended, since the client may kill the process after that; an
// optional second one is a directory served as a local workspace's root (empty for a workspace
// that waits for a client root), and a third one, "adopt", lets it adopt the client's roots.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <variant>

#include "vireo/log/emit.hpp"
#include "vireo/protocol/line_transport.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace {

using vireo::server::server::McpServer;
using vireo::server::server::ServerOptions;

const char* level_name(vireo::log::Level level) {
  switch (level) {
    case vireo::log::Level::kTrace: return "TRACE";
    case vireo::log::Level::kDebug: return "DEBUG";
    case vireo::log::Level::kInfo: return "INFO";
    case vireo::log::Level::kWarn: return "WARN";
    case vireo::log::Level::kError: return "ERROR";
  }
  return "?";
}

void log_to_standard_error() {
  static std::mutex mutex;
  vireo::log::install_sink([](const vireo::log::Event& event) {
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s %s: %s\n", level_name(event.level), event.target.c_str(), event.message.c_str());
  });
}

// Serves until the client's input ends; 0 for a clean end.
int serve_standard_streams(const char* local_root, bool adopt) {
  ServerOptions options = ServerOptions::from_manifest(nullptr, "vireo-test-server");
  if (local_root != nullptr) {
    auto workspace = vireo::server::workspace::Workspace::local(local_root);
    if (adopt) workspace = std::move(workspace).with_adopt_client_roots();
    options = std::move(options).with_workspace(std::move(workspace));
  }
  auto server = McpServer::create(std::move(options));
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  auto transport = vireo::protocol::LineTransport::open(STDIN_FILENO, STDOUT_FILENO);
  if (!transport) {
    std::fprintf(stderr, "%s\n", transport.error().c_str());
    return 1;
  }
  auto outcome = (*server)->serve(std::move(*transport));
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().c_str());
    return 1;
  }
  const auto* running = std::get_if<vireo::protocol::RunningService>(&*outcome);
  if (running == nullptr) return 0;
  const auto ended = running->wait();
  if (!ended) std::fprintf(stderr, "%s\n", ended.error().c_str());
  return ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  log_to_standard_error();
  const bool adopt = argc > 3 && std::string(argv[3]) == "adopt";
  const int status = serve_standard_streams(argc > 2 ? argv[2] : nullptr, adopt);
  if (argc > 1) std::ofstream(argv[1]) << status << "\n";
  return status;
}
