#pragma once
// The file watcher of watch mode and of a watched local workspace: it never rebuilds, it only
// queues the changed paths for the rebuild the next graph tool call runs.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "ombrel_mcp/boot/modes.hpp"
#include "vireo/server/watch/watch_config.hpp"
#include "vireo/server/watch/watcher.hpp"

namespace ombrel_mcp::tools {
class GraphState;
struct WorkspaceGraphTarget;
}  // namespace ombrel_mcp::tools

namespace ombrel_mcp::watch {

// Starts watching the root of `mode`, whose batches go to mode_change_handler over its own
// handle on `state`: the --watch directory, or the local root when the manifest asks for
// watching; no watcher (and nothing started) in every other mode. `config` sets what is ignored
// and the quiet interval; only tests change it. Fails with "failed to canonicalize watch root
// {root}: {cause}" or the watcher's start error, "failed to start file watcher: {cause}".
[[nodiscard]] std::expected<std::optional<vireo::server::watch::WatchHandle>, std::string> spawn_mode_watcher(
    const boot::Mode& mode, const tools::GraphState& state, vireo::server::watch::WatchConfig config = {});

// One batch of the watcher: queued against the target of the graph in service, ignored when no
// workspace graph is served.
void mode_change_handler(const tools::GraphState& state, std::span<const std::filesystem::path> paths);

// Queues the paths of `paths` that lie under the receipt's root (compared with that root
// resolved on disk, as the watcher reports paths, and then rewritten under the receipt's root)
// and that the hooks' relevance callback accepts (called outside every lock), for the graph in
// service when it still has the receipt's source. Nothing without a workspace kind or hooks.
void enqueue_watch_paths(const tools::GraphState& state, const tools::WorkspaceGraphTarget& receipt,
                         std::span<const std::filesystem::path> paths);

}  // namespace ombrel_mcp::watch
