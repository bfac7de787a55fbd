#pragma once
// Binding the serving mode: opening the served graph and choosing what the source tools read.
#include <expected>
#include <optional>

#include "ombrel/graph/storage/storage_mode.hpp"
#include "ombrel_mcp/boot/boot_error.hpp"
#include "ombrel_mcp/boot/cli.hpp"
#include "ombrel_mcp/boot/modes.hpp"
#include "ombrel_mcp/boot/source_roots.hpp"
#include "vireo/server/server/server_options.hpp"

namespace ombrel_mcp::tools {
class GraphState;
}

namespace ombrel_mcp::boot {

// The options once the mode is bound, with the record of declared roots that did not resolve.
struct BoundMode {
  vireo::server::server::ServerOptions options;
  std::optional<SourceRootStatus> status;
};

// The storage mode --storage names; none without the option. Fails with the parser's message.
[[nodiscard]] std::expected<std::optional<ombrel::graph::storage::StorageMode>, BootError> cli_storage_mode(
    const Cli& cli);

// Binds `mode` for `cli`, `manifest` (may be null) and `state`, returning `options` updated.
// Graph mode opens or creates the graph and serves the declared source roots; bare mode serves
// the declared source roots; without declared roots no source root is installed. Source-root
// and watch modes serve their directory, canonical, alone; watch mode also builds and installs
// the directory's first workspace graph through the state's hooks. Workspace mode makes its root and
// "repos" folders and reconciles the inventory; local-workspace mode checks its root and makes
// ".mcp-workspace" in it; both then attach the activation transaction over `state`, apply the
// manifest's workspace boundaries and bind the workspace. Declared roots that do not resolve become notes of the options and the returned
// status. Fails with the storage parser's message, "ombrel graph open/create failed: {cause}",
// the platform's error for a served directory that does not resolve, "initial workspace graph
// build failed: {cause}", "workspace init failed: {cause}", "local-workspace init failed:
// {cause}" or a boundary error. Directories made before
// a failure stay. Runs before any tool is registered.
[[nodiscard]] std::expected<BoundMode, BootError> bind_mode(const Mode& mode, const Cli& cli,
                                                            const vireo::server::manifest::Manifest* manifest,
                                                            tools::GraphState& state,
                                                            vireo::server::server::ServerOptions options);

}  // namespace ombrel_mcp::boot
