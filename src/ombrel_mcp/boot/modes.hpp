#pragma once
// The serving mode chosen from the command line, the manifest that goes with it, and the
// directories derived from both.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

#include "ombrel_mcp/boot/boot_error.hpp"
#include "ombrel_mcp/boot/cli.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace ombrel_mcp::boot {

// The paths of the command-line modes are the texts as given, not canonicalised.
struct GraphMode {
  std::filesystem::path path;
  friend bool operator==(const GraphMode&, const GraphMode&) = default;
};
struct SourceRootMode {
  std::filesystem::path dir;
  friend bool operator==(const SourceRootMode&, const SourceRootMode&) = default;
};
struct WorkspaceMode {
  std::filesystem::path dir;
  friend bool operator==(const WorkspaceMode&, const WorkspaceMode&) = default;
};
// A local directory that the manifest's workspace section declares.
struct LocalWorkspaceMode {
  std::filesystem::path root;  // canonical
  bool watch = false;
  friend bool operator==(const LocalWorkspaceMode&, const LocalWorkspaceMode&) = default;
};
struct WatchMode {
  std::filesystem::path dir;
  friend bool operator==(const WatchMode&, const WatchMode&) = default;
};
struct BareMode {
  friend bool operator==(const BareMode&, const BareMode&) = default;
};

using Mode = std::variant<GraphMode, SourceRootMode, WorkspaceMode, LocalWorkspaceMode, WatchMode, BareMode>;

// The mode of the first mode option given, in the order --graph, --source-root, --workspace,
// --watch; bare without any. Never local-workspace.
Mode pick_mode(const Cli& cli);

// The boot summary's word for `mode`: graph, source-root, workspace, local-workspace, watch, bare.
std::string_view mode_word(const Mode& mode);
// The self-test header's word for `mode`: single-graph, source-root, github-workspace,
// local-workspace, watch, bare.
std::string_view selftest_mode_word(const Mode& mode);

// The manifest for `cli` in `mode`: the --mcp-config file (which must be a regular file), else
// "<stem>_mcp.yaml" beside a graph, the workspace manifest of a workspace, watch or local
// directory, or none. Nothing when there is no such file; the loader's errors unchanged.
[[nodiscard]] std::expected<std::optional<vireo::server::manifest::Manifest>, vireo::server::manifest::ManifestError>
load_manifest(const Cli& cli, const Mode& mode);

// Local-workspace mode when `manifest` (may be null) has a workspace section of kind local, its
// root canonicalised against the manifest's directory, in place of any mode; `mode` otherwise.
// Fails when the root is missing or does not resolve.
[[nodiscard]] std::expected<Mode, BootError> promote_local_workspace(Mode mode,
                                                                     const vireo::server::manifest::Manifest* manifest);

// Refuses a `workspace` section in `manifest` (may be null), naming the key and the manifest's
// file: for a host that serves exactly the one graph given by --graph, such a section would
// turn the server into a workspace server that serves no graph.
[[nodiscard]] std::expected<void, BootError> refuse_workspace_section(const vireo::server::manifest::Manifest* manifest);

// The same refusal for what load_manifest returned: a manifest with a workspace section, or one
// that failed to load while it declares one, so that the section's own faults (a local kind
// without a root) are not told as if fixing them would help.
[[nodiscard]] std::expected<void, BootError> refuse_declared_workspace(
    const std::expected<std::optional<vireo::server::manifest::Manifest>, vireo::server::manifest::ManifestError>& loaded);

// Where the search for an environment file starts: a graph's canonical parent, a mode's
// directory, else the current directory, or "." when that cannot be read. Never fails.
std::filesystem::path resolve_env_start_dir(const Mode& mode);

// The directory that relative manifest paths start from: the manifest's parent directory, else
// (no manifest, or a bare file name) the current directory, or "." when that cannot be read.
std::filesystem::path manifest_base_dir(const vireo::server::manifest::Manifest* manifest);

}  // namespace ombrel_mcp::boot
