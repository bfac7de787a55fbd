#include "ombrel_mcp/watch/mode_watcher.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ombrel_mcp/boot/path_text.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/server/runtime/maybe_watch.hpp"

namespace ombrel_mcp::watch {
namespace {

namespace fs = std::filesystem;
using vireo::server::watch::WatchHandle;

// The directory `mode` watches; none for a mode without a watcher.
std::optional<fs::path> watched_root(const boot::Mode& mode) {
  if (const auto* watch = std::get_if<boot::WatchMode>(&mode)) return watch->dir;
  if (const auto* local = std::get_if<boot::LocalWorkspaceMode>(&mode); local && local->watch) return local->root;
  return std::nullopt;
}

// `root` resolved on disk, or as it is when that fails.
fs::path resolved_or_given(const fs::path& root) {
  std::error_code error;
  fs::path canonical = fs::canonical(root, error);
  return error ? root : canonical;
}

// `path` moved from below `from` to below `to`; none when it does not lie under `from`. Both
// `path` and `from` are absolute and normalised.
std::optional<fs::path> rebased(const fs::path& path, const fs::path& from, const fs::path& to) {
  auto at = path.begin();
  for (const fs::path& part : from) {
    if (at == path.end() || *at != part) return std::nullopt;
    ++at;
  }
  fs::path moved = to;
  for (; at != path.end(); ++at) moved /= *at;
  return moved;
}

}  // namespace

std::expected<std::optional<WatchHandle>, std::string> spawn_mode_watcher(const boot::Mode& mode,
                                                                          const tools::GraphState& state,
                                                                          vireo::server::watch::WatchConfig config) {
  std::optional<fs::path> root = watched_root(mode);
  if (root) {
    std::error_code error;
    fs::path canonical = fs::canonical(*root, error);
    if (error) {
      return std::unexpected(
          fmt::format("failed to canonicalize watch root {}: {}", boot::path_text(*root), error.message()));
    }
    root = std::move(canonical);
  }
  auto started = vireo::server::runtime::maybe_watch(
      std::move(root), [state](std::span<const fs::path> paths) { mode_change_handler(state, paths); },
      std::move(config));
  if (!started) return std::unexpected(started.error().display());
  return std::move(*started);
}

void mode_change_handler(const tools::GraphState& state, std::span<const fs::path> paths) {
  const auto receipt = tools::workspace_target_receipt(state);
  if (!receipt) return;
  enqueue_watch_paths(state, *receipt, paths);
}

void enqueue_watch_paths(const tools::GraphState& state, const tools::WorkspaceGraphTarget& receipt,
                         std::span<const fs::path> paths) {
  // The watcher reports paths below its root resolved on disk, which a root reached through a
  // symbolic link is not: compare with the resolved root, then hand on the target's own form.
  // The tagging keeps only the paths the hooks call relevant.
  const fs::path resolved_root = resolved_or_given(receipt.root);
  std::vector<fs::path> in_target;
  for (const fs::path& path : paths) {
    const auto absolute = tools::absolute_lexical_path(path);
    if (!absolute) continue;
    if (auto moved = rebased(*absolute, resolved_root, receipt.root)) in_target.push_back(std::move(*moved));
  }
  if (in_target.empty()) return;
  tools::bind_workspace_graph_changes(state, receipt, in_target);
}

}  // namespace ombrel_mcp::watch
