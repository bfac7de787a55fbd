/*
 * Checks the manifest's sandbox against a workspace first and hands it over only when it passed,
 * so a refused sandbox never reaches the workspace. The workspace comes in by value, is rebuilt
 * through moves and goes back to the caller; on failure it is not returned. Since a sandbox needs
 * a sole handle, the caller must pass its handle in rather than keep a copy.
 */
#include "ombrel_mcp/boot/boundaries.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ombrel_mcp/boot/path_text.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/workspace/is_within.hpp"

namespace ombrel_mcp::boot {
namespace {

namespace fs = std::filesystem;
using vireo::server::workspace::Workspace;
using vireo::server::workspace::WorkspaceKind;


// The canonical sandbox `written`, once it is known to fence `workspace` in; the reason otherwise.
std::expected<fs::path, BootError> usable_sandbox(const Workspace& workspace, const std::string& written) {
  if (workspace.kind() != WorkspaceKind::kLocal) {
    return std::unexpected(BootError::msg("sandbox_root is only valid for local workspaces (this one is github)"));
  }
  std::error_code error;
  // With an error code passed, a path that cannot be examined reads as not a directory instead of
  // throwing.
  if (!fs::is_directory(written, error)) {
    return std::unexpected(BootError::msg(fmt::format("sandbox_root does not exist or is not a directory: {}", written)));
  }
  // Links are resolved so that the active root is compared with the real directory, and this
  // resolved path becomes the fence, not the text as written.
  auto sandbox = fs::canonical(written, error);
  if (error) {
    return std::unexpected(BootError::msg(fmt::format("failed to canonicalize sandbox_root {}", written)).caused_by(error));
  }
  // Without an active repository there is nothing to compare, so the containment check is skipped.
  const auto active = workspace.active_repo_path();
  if (active && !vireo::server::workspace::is_within(*active, sandbox)) {
    return std::unexpected(BootError::msg(fmt::format(
        "active root {} is outside sandbox_root {}: the configured root must lie inside the containment boundary",
        path_text(*active), path_text(sandbox))));
  }
  // A boundary set on one handle of several would leave the others unfenced.
  if (!workspace.is_sole_handle()) {
    return std::unexpected(BootError::msg(fmt::format(
        "with_sandbox_root called after the workspace was cloned; the containment boundary {} would not be enforced",
        path_text(sandbox))));
  }
  return sandbox;
}

}  // namespace

std::expected<Workspace, BootError> apply_workspace_boundaries(Workspace workspace,
                                                               const vireo::server::manifest::Manifest* manifest) {
  if (manifest == nullptr || !manifest->workspace) return workspace;
  const auto& section = *manifest->workspace;
  if (section.sandbox_root) {
    auto sandbox = usable_sandbox(workspace, *section.sandbox_root);
    if (!sandbox) {
      return std::unexpected(
          sandbox.error().context(fmt::format("workspace.sandbox_root is not usable: {}", *section.sandbox_root)));
    }
    workspace = std::move(workspace).with_sandbox_root(*sandbox);
  }
  // Independent of the sandbox: the flag is also applied when no sandbox_root is set.
  if (section.adopt_client_roots) workspace = std::move(workspace).with_adopt_client_roots();
  return workspace;
}

}  // namespace ombrel_mcp::boot
