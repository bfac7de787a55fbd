#pragma once
#include <filesystem>
#include <optional>

namespace vireo::server::manifest {

// The manifest that serves the workspace directory `dir`: its own "workspace_mcp.yaml" when
// that is a regular file (not checked), else its parent's when that loads and its
// `workspace.applies_to` matches the directory's canonical name. Nothing otherwise; never fails.
// Problems with the parent's manifest are logged under vireo::server::manifest.
std::optional<std::filesystem::path> find_workspace_manifest(const std::filesystem::path& dir);

}  // namespace vireo::server::manifest
