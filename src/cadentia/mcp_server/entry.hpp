#pragma once
// The music MCP server's command: the graph server narrowed to one read-only graph file.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "cadentia/error/cadentia_error.hpp"

namespace ombrel_mcp::selftest {
struct SelftestChild;
}

namespace cadentia::mcp_server {

// The program name put before the arguments, and the prefix of every error line.
inline constexpr const char* kProgramName = "cadentia-mcp-server";

// Checks `args` (the program name first) before anything else runs: unless a help or version
// word is among them, exactly one non-empty --graph naming an existing path and no --writable;
// then removes GITHUB_TOKEN and GH_TOKEN from the process environment. Fails with a Config
// error, leaving the environment as it was. Changes the environment: call before other threads
// start.
[[nodiscard]] std::expected<void, error::CadentiaError> check_arguments(std::span<const std::string> args);

// Parses `args` (the program name first) and serves the music graph on standard input and
// output until the client's input ends, or with --selftest checks it through a child server
// that `host` starts. Prints help (0), usage errors (2) and failures (1, "cadentia-mcp-server:
// {error}") itself and returns the status.
int run(std::span<const std::string> args, const ombrel_mcp::selftest::SelftestChild& host);

// Prints "cadentia-mcp-server: {text}" and a line feed on standard error.
void print_error_line(std::string_view text);

}  // namespace cadentia::mcp_server
