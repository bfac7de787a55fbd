#pragma once
#include <expected>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::cli {

// `cadentia mcp install [--force]`: writes the music MCP server's assets beside the configured
// graph and prints what it wrote and how to run the server.
std::expected<void, error::CadentiaError> cmd_mcp(Args args);

}  // namespace cadentia::cli
