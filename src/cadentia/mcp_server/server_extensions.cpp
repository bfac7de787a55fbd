/*
 * Fills in the options the server is started with; the tools are handed over as a callback, so
 * nothing is registered here.
 */
#include "cadentia/mcp_server/server_extensions.hpp"

#include "cadentia/mcp_server/registration.hpp"

namespace cadentia::mcp_server {

ombrel_mcp::boot::ServerExtensions server_extensions() {
  ombrel_mcp::boot::ServerExtensions extensions;
  extensions.force_read_only = true;
  extensions.given_graph_only = true;
  extensions.domain_tools = &register_music_tools;
  return extensions;
}

}  // namespace cadentia::mcp_server
