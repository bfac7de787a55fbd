#include "cadentia/mcp_server/server_extensions.hpp"

#include "ombrel_mcp/extensions/domain_tools.hpp"

namespace cadentia::mcp_server {

ombrel_mcp::boot::ServerExtensions server_extensions() {
  ombrel_mcp::boot::ServerExtensions extensions;
  extensions.force_read_only = true;
  // The music tools are not registered yet.
  extensions.domain_tools = [](ombrel_mcp::extensions::DomainToolRegistry&) -> std::expected<void, std::string> {
    return {};
  };
  return extensions;
}

}  // namespace cadentia::mcp_server
