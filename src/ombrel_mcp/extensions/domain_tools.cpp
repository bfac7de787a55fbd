/*
 * Decides whether a domain tool may take a name, from the server's current routes.
 */
#include "ombrel_mcp/extensions/domain_tools.hpp"

#include <fmt/format.h>

#include "common/text/debug_text.hpp"

namespace ombrel_mcp::extensions {

std::expected<void, std::string> DomainToolRegistry::ensure_name_available(std::string_view name) const {
  // A disabled route does not block its name, so disabling a built-in tool makes room for a domain
  // tool.
  if (server.tools().find(name) == nullptr || server.tools().is_disabled(name)) return {};
  return std::unexpected(fmt::format(
      "downstream domain tool {} conflicts with an already-registered Ombrel or manifest tool",
      common::text::debug_quoted(name)));
}

}  // namespace ombrel_mcp::extensions
