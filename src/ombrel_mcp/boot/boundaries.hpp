#pragma once
// The fences a manifest's workspace section puts around a freshly built workspace.
#include <expected>

#include "ombrel_mcp/boot/boot_error.hpp"
#include "vireo/server/workspace/workspace.hpp"

namespace vireo::server::manifest {
struct Manifest;
}

namespace ombrel_mcp::boot {

// `workspace` with the `sandbox_root` and `adopt_client_roots` of the workspace section of
// `manifest` (may be null) applied; unchanged without a section. A sandbox must be an existing
// directory that holds the active root, on a local workspace whose handle is not yet shared;
// otherwise fails with "workspace.sandbox_root is not usable: {sandbox as written}: {reason}"
// and nothing is applied. A shared handle only keeps the adopt flag off, with a warning.
[[nodiscard]] std::expected<vireo::server::workspace::Workspace, BootError> apply_workspace_boundaries(
    vireo::server::workspace::Workspace workspace, const vireo::server::manifest::Manifest* manifest);

}  // namespace ombrel_mcp::boot
