#pragma once
// What the test servers on standard input and output share: log lines on standard error,
// serving until the client's input ends and reporting the exit status.
#include <cstdio>
#include <expected>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "vireo/log/emit.hpp"
#include "vireo/protocol/transport.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace vireo::test_support {

inline const char* level_name(log::Level level) {
  switch (level) {
    case log::Level::kTrace: return "TRACE";
    case log::Level::kDebug: return "DEBUG";
    case log::Level::kInfo: return "INFO";
    case log::Level::kWarn: return "WARN";
    case log::Level::kError: return "ERROR";
  }
  return "?";
}

// Every event as "LEVEL target: message" on standard error.
inline void log_to_standard_error() {
  static std::mutex mutex;
  log::install_sink([](const log::Event& event) {
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s %s: %s\n", level_name(event.level), event.target.c_str(), event.message.c_str());
  });
}

// A server and the transport it is to serve on.
struct StdioServing {
  std::shared_ptr<server::server::McpServer> server;
  std::unique_ptr<protocol::Transport> transport;
};

// Serves what `setup` makes until the client's input ends and returns 0 for a clean end, or 1
// with the failure on standard error. An argument names a file that receives the status once
// the service has ended, since the client may kill the process after that.
inline int run_test_server(int argc, char** argv,
                           const std::function<std::expected<StdioServing, std::string>()>& setup) {
  log_to_standard_error();
  auto served = [&]() -> std::expected<void, std::string> {
    auto serving = setup();
    if (!serving) return std::unexpected(std::move(serving.error()));
    auto outcome = serving->server->serve(std::move(serving->transport));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    const auto* running = std::get_if<protocol::RunningService>(&*outcome);
    return running == nullptr ? std::expected<void, std::string>() : running->wait();
  }();
  if (!served) std::fprintf(stderr, "%s\n", served.error().c_str());
  const int status = served ? 0 : 1;
  if (argc > 1) std::ofstream(argv[1]) << status << "\n";
  return status;
}

}  // namespace vireo::test_support
