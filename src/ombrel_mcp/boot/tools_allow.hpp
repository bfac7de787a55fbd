#pragma once
// The manifest's tool allow-list: only the tools it names are served.
#include <expected>
#include <span>
#include <string>

namespace vireo::server::server {
class McpServer;
}

namespace ombrel_mcp::boot {

// Disables every route of `server` whose name `allowed` does not list (duplicates collapse; a
// listed name that no route bears is logged at debug level only). With `recipes` (a recipe
// catalog is configured) both recipe routes must be listed: else fails naming the first one
// missing, and nothing is disabled. Call before serving.
[[nodiscard]] std::expected<void, std::string> apply_tool_allowlist(vireo::server::server::McpServer& server,
                                                                    std::span<const std::string> allowed,
                                                                    bool recipes);

}  // namespace ombrel_mcp::boot
