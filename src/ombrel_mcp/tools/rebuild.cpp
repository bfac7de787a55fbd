#include "ombrel_mcp/tools/rebuild.hpp"

#include <system_error>

#include "ombrel_mcp/tools/state.hpp"

namespace ombrel_mcp::tools {

namespace fs = std::filesystem;

WorkspaceRebuildGuard::~WorkspaceRebuildGuard() {
  {
    const std::lock_guard lock(gate_.mutex);
    gate_.busy = false;
  }
  gate_.released.notify_all();
}

WorkspaceRebuildGuard WorkspaceRebuildGate::enter() {
  std::unique_lock lock(mutex);
  released.wait(lock, [this] { return !busy; });
  busy = true;
  return WorkspaceRebuildGuard(*this);
}

std::optional<fs::path> absolute_lexical_path(const fs::path& path) {
  fs::path absolute = path;
  if (!path.is_absolute()) {
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (error) return std::nullopt;
    absolute = current / path;
  }
  fs::path normal;
  for (const fs::path& part : absolute) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (normal.has_relative_path()) normal = normal.parent_path();
      continue;
    }
    normal /= part;
  }
  return normal;
}

bool same_source(const WorkspaceGraphTarget& a, const WorkspaceGraphTarget& b) {
  return a.root == b.root && a.revisions == b.revisions;
}

namespace {

// The target the active graph was built from; none without a usable display path.
std::optional<WorkspaceGraphTarget> current_target(const ActiveGraph& active) {
  if (!active.display_path) return std::nullopt;
  auto root = absolute_lexical_path(*active.display_path);
  if (!root) return std::nullopt;
  return WorkspaceGraphTarget{std::move(*root), active.revisions, active.load_generation};
}

}  // namespace

std::optional<WorkspaceRebuildFailure> workspace_rebuild_failure(const GraphState& state) {
  return state.active().read([&](const std::optional<ActiveGraph>& active) -> std::optional<WorkspaceRebuildFailure> {
    const auto target = active ? current_target(*active) : std::nullopt;
    if (!target) return std::nullopt;
    return state.rebuild_status().read([&](const RebuildStatus& status) -> std::optional<WorkspaceRebuildFailure> {
      if (status.target != target || !status.message || !status.failed_at) return std::nullopt;
      WorkspaceRebuildFailure failure{*status.message, *status.failed_at, status.consecutive_failures};
      failure.hot_fail = failure.consecutive_failures >= failure.hot_fail_threshold;
      return failure;
    });
  });
}

}  // namespace ombrel_mcp::tools
