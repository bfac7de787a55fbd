#pragma once
// What this application hands the graph MCP server.
#include "ombrel_mcp/boot/server_extensions.hpp"

namespace cadentia::mcp_server {

// The music server's extensions: writes always refused, no embedder factory, and the callback
// that registers the music tools.
ombrel_mcp::boot::ServerExtensions server_extensions();

}  // namespace cadentia::mcp_server
