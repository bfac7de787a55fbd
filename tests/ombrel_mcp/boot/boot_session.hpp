#pragma once
// Boots the graph server over pipes with its whole input written in advance, as a client that
// sends its requests and closes its end; and the requests of the stateless protocol revision.
#include <gtest/gtest.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel_mcp/boot/server_run.hpp"
#include "vireo/support/pipe_pair.hpp"

namespace ombrel_mcp::boot::testing {

// What one boot gave: its result, the output lines and the bytes written to its error sink.
struct Served {
  std::expected<void, BootError> result;
  std::vector<std::string> output;
  std::string errors;
};

inline Served serve_input(Cli cli, ServerExtensions extensions, const std::string& input) {
  vireo::test_support::PipePair pipes;
  int error_pipe[2] = {-1, -1};
  EXPECT_EQ(::pipe(error_pipe), 0);
  pipes.write_input(input);
  pipes.end_input();
  auto result =
      run_async(std::move(cli), std::move(extensions), {pipes.to_server[0], pipes.from_server[1], error_pipe[1]});
  pipes.end_output();
  ::close(error_pipe[1]);
  std::string errors;
  char chunk[4096];
  for (ssize_t n; (n = ::read(error_pipe[0], chunk, sizeof chunk)) > 0;) {
    errors.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(error_pipe[0]);
  return {std::move(result), pipes.read_output_lines(), std::move(errors)};
}

inline Cli graph_cli(const std::filesystem::path& graph) {
  Cli cli;
  cli.graph = graph;
  return cli;
}

// One request of the stateless protocol revision, `members` being the params besides `_meta`.
inline std::string stateless_request(int id, std::string_view method, std::string_view members) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) +
         R"(","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
         R"("io.modelcontextprotocol/clientCapabilities":{}})" +
         (members.empty() ? "" : ",") + std::string(members) + "}}\n";
}

// The answer line to request `id`; empty when there is none.
inline std::string answer_to(const std::vector<std::string>& lines, int id) {
  const std::string marker = R"("id":)" + std::to_string(id) + ",";
  for (const auto& line : lines) {
    if (line.find(marker) != std::string::npos) return line;
  }
  return {};
}

}  // namespace ombrel_mcp::boot::testing
