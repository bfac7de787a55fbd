#pragma once
// The body of the graph MCP server: boot from the command line and the host's extensions, then
// serve JSON-RPC over two descriptors until the client's input ends.
#include <expected>

#include "ombrel_mcp/boot/boot_error.hpp"
#include "ombrel_mcp/boot/cli.hpp"
#include "ombrel_mcp/boot/server_extensions.hpp"

namespace ombrel_mcp::boot {

// The descriptors the server reads requests from, writes answers to, and reports on; borrowed,
// open while the server runs.
struct BootIo {
  int input = 0;
  int output = 1;
  int error = 2;
};

// Boots the server for `cli` and `extensions` on the calling thread and serves on `io` until
// the client's input ends, a session that ends before any "initialize" included. Nothing is
// written to `io.output` before serving. Fails with the first fatal boot step's error, or with
// "failed to start MCP service over stdio: {cause}" or the service loop's failure. Changes the
// process environment (the environment file), so call it before other threads read it.
[[nodiscard]] std::expected<void, BootError> run_async(Cli cli, ServerExtensions extensions, BootIo io = {});

}  // namespace ombrel_mcp::boot
