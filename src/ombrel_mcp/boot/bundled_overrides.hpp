#pragma once
// The manifest's changes to the server's own tools: a route renamed, redescribed or hidden.
#include <expected>
#include <string>

namespace vireo::server::manifest {
struct Manifest;
}
namespace vireo::server::server {
class McpServer;
}

namespace ombrel_mcp::boot {

// Applies the bundled-tool overrides of `manifest`'s `tools`, in manifest order, to `server`'s
// routes, disabled ones included; a renamed route answers only under its new name, and a
// disabled one stays disabled. An override of `repo_management`, which this server never
// registers, is ignored with a warning. Every check runs before the first change, so on an
// error (the fixed recipe routes hidden, renamed or renamed onto, an unknown route, two routes
// exposed under one name, a renamed route overridden again) nothing has changed. Call before
// serving.
[[nodiscard]] std::expected<void, std::string> apply_bundled_tool_overrides(
    vireo::server::server::McpServer& server, const vireo::server::manifest::Manifest& manifest);

}  // namespace ombrel_mcp::boot
