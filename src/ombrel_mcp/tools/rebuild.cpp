/*
 * Turns file changes in a served workspace into a fresh graph while the old one stays in service.
 * bind_workspace_graph_changes merges changed paths into one pending slot, take_ready_rebuild
 * empties it, and rebuild_workspace_graph builds from the entry, then installs, requeues or
 * discards the result by comparing targets. prepare_workspace_graph followed by
 * commit_workspace_graph activates a graph whatever is in service. Locks nest in one order: active
 * graph, pending rebuild, rebuild status. The build runs outside these locks, which is why targets
 * are compared again before a rebuild goes in.
 */
#include "ombrel_mcp/tools/rebuild.hpp"

#include <algorithm>
#include <cassert>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "ombrel_mcp/tools/binding.hpp"
#include "ombrel_mcp/tools/warnings.hpp"
#include "vireo/log/emit.hpp"

namespace ombrel_mcp::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRebuildTarget = "ombrel_mcp::tools::rebuild";
// Failures one and two put the paths back ready for another try. From the third on they are queued
// unready, until merge_ready_pending or commit_workspace_graph marks the entry ready.
constexpr std::uint32_t kHotFailThreshold = 3;

constexpr std::string_view kDiscardPrepared = "discarding workspace rebuild prepared for an incompatible graph";
constexpr std::string_view kDiscardFailure = "discarding workspace rebuild failure for an incompatible graph";

// A component that names nothing: the empty one a repeated or trailing separator leaves, or ".".
bool is_filler_component(const fs::path& part) { return part.empty() || part == "."; }

// The same components in the same order, filler components aside.
bool same_components(const fs::path& a, const fs::path& b) {
  // Walking both paths in step lets the spelling differ: /a/b/ equals /a/./b, while /a/b and /a
  // differ because one side ends first. A ".." is compared literally.
  auto at = a.begin();
  auto bt = b.begin();
  while (true) {
    while (at != a.end() && is_filler_component(*at)) ++at;
    while (bt != b.end() && is_filler_component(*bt)) ++bt;
    if (at == a.end() || bt == b.end()) return at == a.end() && bt == b.end();
    if (*at != *bt) return false;
    ++at;
    ++bt;
  }
}

// True when the normalised `path` is `root` or lies below it, component by component.
bool lies_under(const fs::path& path, const fs::path& root) {
  // Whole components are matched, so /a/bc does not lie under /a/b. The root must be normalised
  // too: a trailing separator would add an empty last component that matches nothing below it.
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

std::uint64_t next_generation(std::uint64_t generation) {
  // Stays at the maximum instead of wrapping to 0, so a newer graph never gets a lower number.
  return generation == std::numeric_limits<std::uint64_t>::max() ? generation : generation + 1;
}

std::optional<WorkspaceGraphTarget> target_of_slot(const std::optional<ActiveGraph>& active) {
  return active ? workspace_target_of(*active) : std::nullopt;
}

std::string revisions_text(const std::optional<std::vector<std::string>>& revisions) {
  // An empty list prints as [], which keeps it distinct from absent revisions.
  return revisions ? fmt::format("[{}]", fmt::join(*revisions, ", ")) : std::string("none");
}

std::vector<vireo::log::Field> target_fields(const WorkspaceGraphTarget& target) {
  return {{"target", common::text::display_path(target.root)},
          {"revisions", revisions_text(target.revisions)},
          {"load_count", std::to_string(target.load_generation)}};
}

std::vector<vireo::log::Field> target_fields(const WorkspaceGraphTarget& target, std::size_t changed) {
  auto fields = target_fields(target);
  fields.push_back({"changed_paths", std::to_string(changed)});
  return fields;
}

std::vector<vireo::log::Field> short_target_fields(const WorkspaceGraphTarget& target) {
  return {{"target", common::text::display_path(target.root)}, {"load_count", std::to_string(target.load_generation)}};
}

// How the graph in service stands to a rebuild consumed for `meant`.
enum class RebuildFit { kIncompatible, kSuperseded, kRequeue, kCurrent };

RebuildFit fit_of(const std::optional<WorkspaceGraphTarget>& current, const WorkspaceGraphTarget& meant) {
  if (!current) return RebuildFit::kIncompatible;
  // Full equality is tested first because same_source leaves out load_generation. For a rebuild
  // meant for load 4, the same root and revisions give kCurrent at load 4 and kRequeue at load 5;
  // another root or other revisions give kSuperseded.
  if (*current == meant) return RebuildFit::kCurrent;
  return same_source(*current, meant) ? RebuildFit::kRequeue : RebuildFit::kSuperseded;
}

// Whether a rebuilt graph went in, and what the logs after the lock say.
enum class RebuildOutcome { kInstalled, kRequeued, kDiscarded };

// Puts `paths` of a superseded rebuild back for `current`, which has its source.
void requeue(const GraphState& state, const WorkspaceGraphTarget& current, const std::set<fs::path>& paths) {
  state.pending_rebuild().update(
      [&](std::optional<PendingWorkspaceRebuild>& slot) { merge_ready_pending(slot, current, paths); });
}

// Installs `rebuilt` when the graph in service is still the one `consumed` was meant for; a
// rebuild queued for it meanwhile moves to the new graph. The replaced graph is released after
// the slot's lock.
RebuildOutcome install_if_current(const GraphState& state, ActiveGraph rebuilt,
                                  const PendingWorkspaceRebuild& consumed) {
  const WorkspaceGraphTarget& meant = consumed.target;
  // Declared outside the lambda so that what it holds at the end, the replaced graph or a rebuild
  // not installed, is destroyed after update has returned.
  std::optional<ActiveGraph> incoming(std::move(rebuilt));
  return state.active().update([&](std::optional<ActiveGraph>& slot) {
    const auto current = target_of_slot(slot);
    switch (fit_of(current, meant)) {
      case RebuildFit::kIncompatible:
      case RebuildFit::kSuperseded:
        return RebuildOutcome::kDiscarded;
      case RebuildFit::kRequeue:
        requeue(state, *current, consumed.changed_paths);
        return RebuildOutcome::kRequeued;
      case RebuildFit::kCurrent:
        break;
    }
    // The target in service equals meant here, so this counts on from the installed graph: load 4
    // becomes 5.
    incoming->load_generation = next_generation(meant.load_generation);
    slot.swap(incoming);
    auto installed = workspace_target_of(*slot);
    assert(installed && "workspace rebuild always has a root");
    // Changes queued during the build still name load 4. Left that way, their own rebuild would
    // meet load 5, be classed as kRequeue and have to be built a second time.
    state.pending_rebuild().update([&](std::optional<PendingWorkspaceRebuild>& pending) {
      if (pending && installed && pending->target == meant) pending->target = *installed;
    });
    return RebuildOutcome::kInstalled;
  });
}

void log_rebuild_outcome(RebuildOutcome outcome, const WorkspaceGraphTarget& meant) {
  if (outcome == RebuildOutcome::kDiscarded) {
    vireo::log::debug(kRebuildTarget, kDiscardPrepared, short_target_fields(meant));
  }
  if (outcome == RebuildOutcome::kRequeued) {
    vireo::log::debug(kRebuildTarget, "requeued consumed paths after compatible activation superseded rebuild",
                      short_target_fields(meant));
  }
}

// Counts the failure of `consumed` for the graph in service and puts its paths back, ready
// while fewer than three failures have come in a row. Gives the failure count. The caller holds
// the slot's lock.
std::uint32_t record_failure(const GraphState& state, const std::string& message,
                             const PendingWorkspaceRebuild& consumed) {
  const WorkspaceGraphTarget& meant = consumed.target;
  return state.pending_rebuild().update([&](std::optional<PendingWorkspaceRebuild>& pending) {
    const std::uint32_t failures = state.rebuild_status().update([&](RebuildStatus& status) {
      // A different target starts the count at 1, so failures of an earlier graph do not add to
      // those of the present one.
      if (status.target != meant) {
        status.target = meant;
        status.consecutive_failures = 1;
      } else if (status.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) {
        ++status.consecutive_failures;
      }
      status.message = message;
      status.failed_at = state.now();
      return status.consecutive_failures;
    });
    // An empty slot means no change arrived during the build. The paths go back with ready true
    // after failures 1 and 2, and false after failure 3.
    if (!pending) {
      pending = PendingWorkspaceRebuild{meant, consumed.changed_paths, failures < kHotFailThreshold};
    } else if (pending->target == meant) {
      // The waiting entry keeps its own ready flag, so a file event during the build can earn
      // another try even after the third failure. The failed paths join it because no installed
      // graph reflects them yet.
      pending->changed_paths.insert(consumed.changed_paths.begin(), consumed.changed_paths.end());
    }
    return failures;
  });
}

// Records a failed rebuild when it was meant for the graph in service; requeues or drops its
// paths otherwise. Logs what happened after the locks.
void settle_failure(const GraphState& state, const std::string& message, const PendingWorkspaceRebuild& consumed) {
  const WorkspaceGraphTarget& meant = consumed.target;
  std::uint32_t failures = 0;
  // Read access is enough because the slot itself is not changed. Holding it over both steps keeps
  // the graph from being replaced between the comparison and the requeue or count.
  const RebuildFit fit = state.active().read([&](const std::optional<ActiveGraph>& slot) {
    const auto current = target_of_slot(slot);
    const RebuildFit found = fit_of(current, meant);
    if (found == RebuildFit::kRequeue) requeue(state, *current, consumed.changed_paths);
    if (found == RebuildFit::kCurrent) failures = record_failure(state, message, consumed);
    return found;
  });
  if (fit == RebuildFit::kIncompatible || fit == RebuildFit::kSuperseded) {
    vireo::log::debug(kRebuildTarget, kDiscardFailure, short_target_fields(meant));
    return;
  }
  if (fit == RebuildFit::kRequeue) {
    vireo::log::debug(kRebuildTarget, "requeued consumed paths after compatible activation superseded failed rebuild",
                      short_target_fields(meant));
    return;
  }
  vireo::log::warn(kRebuildTarget, "lazy workspace graph rebuild failed", {{"error", message}});
  if (failures >= kHotFailThreshold) {
    vireo::log::warn(kRebuildTarget,
                     "workspace graph rebuild keeps failing — serving the stale graph; retrying only on the next FS "
                     "event",
                     {{"target", common::text::display_path(meant.root)}, {"failures", std::to_string(failures)}});
  }
}

// The copyable parts of a prepared graph, for its summary once the graph itself is installed.
ActiveGraph summary_view(const ActiveGraph& prepared) {
  ActiveGraph view;
  view.display_path = prepared.display_path;
  view.revisions = prepared.revisions;
  view.identity = prepared.identity;
  view.built_at = prepared.built_at;
  // Shares the graph's handle, so the summary can still read it if another install replaces it
  // meanwhile.
  view.graph = prepared.graph;
  view.load_generation = prepared.load_generation;
  return view;
}

}  // namespace

WorkspaceRebuildGuard::~WorkspaceRebuildGuard() {
  {
    // Changing busy under the mutex keeps a waiter in enter from testing the old value and then
    // missing the notification. The gate must outlive its guards.
    const std::lock_guard lock(gate_.mutex);
    gate_.busy = false;
  }
  gate_.released.notify_all();
}

WorkspaceRebuildGuard WorkspaceRebuildGate::enter() {
  std::unique_lock lock(mutex);
  // The mutex is held only while busy is tested and set; the flag keeps others out for the guard's
  // whole life. A thread that holds a guard and enters again waits forever.
  released.wait(lock, [this] { return !busy; });
  busy = true;
  return WorkspaceRebuildGuard(*this);
}

// Works on the text alone: links are not followed and the path need not exist. For example,
// /a/./b/../c grows to /a, then /a/b, falls back to /a and ends as /a/c. Gives nothing only when a
// relative path needs the current directory and that cannot be read.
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
    if (is_filler_component(part)) continue;
    if (part == "..") {
      // At the root there is nothing to remove, so /../a becomes /a.
      if (normal.has_relative_path()) normal = normal.parent_path();
      continue;
    }
    normal /= part;
  }
  return normal;
}

// Leaves out load_generation, so another load of the same root and revisions is still the same
// source. Revisions are compared in order, and an absent list differs from an empty one.
bool same_source(const WorkspaceGraphTarget& a, const WorkspaceGraphTarget& b) {
  return same_components(a.root, b.root) && a.revisions == b.revisions;
}

void merge_ready_pending(std::optional<PendingWorkspaceRebuild>& slot, const WorkspaceGraphTarget& target,
                         const std::set<fs::path>& paths) {
  // The same source keeps its collected paths and moves to the newer target. Another source
  // replaces the entry, and the old paths are dropped with it.
  if (slot && same_source(slot->target, target)) {
    slot->target = target;
    slot->changed_paths.insert(paths.begin(), paths.end());
  } else {
    slot = PendingWorkspaceRebuild{target, paths, false};
  }
  // Set in both cases, which also revives an entry that repeated failures had left unready.
  slot->ready = true;
}

// Gives nothing for a graph without a display path or whose relative path cannot be made absolute;
// callers then treat the slot as having no workspace graph.
std::optional<WorkspaceGraphTarget> workspace_target_of(const ActiveGraph& active) {
  if (!active.display_path) return std::nullopt;
  auto root = absolute_lexical_path(*active.display_path);
  if (!root) return std::nullopt;
  return WorkspaceGraphTarget{std::move(*root), active.revisions, active.load_generation};
}

std::optional<WorkspaceGraphTarget> workspace_target_receipt(const GraphState& state) {
  return state.active().read([](const std::optional<ActiveGraph>& active) { return target_of_slot(active); });
}

void bind_workspace_graph_changes(const GraphState& state, const WorkspaceGraphTarget& watched,
                                  const std::vector<fs::path>& paths) {
  const auto& hooks = state.workspace_graph();
  if (!state.workspace_kind() || !hooks) return;
  std::set<fs::path> kept;
  for (const fs::path& path : paths) {
    auto absolute = absolute_lexical_path(path);
    if (!absolute || !lies_under(*absolute, watched.root)) continue;
    // Without a relevant hook no path is kept, and so no rebuild is queued.
    if (hooks->relevant && hooks->relevant(*absolute, *state.workspace_kind())) kept.insert(std::move(*absolute));
  }
  if (kept.empty()) return;
  // The slot's read lock stays held while the queue is written, so a commit cannot slip in
  // between and leave the queue naming the graph it replaced.
  state.active().read([&](const std::optional<ActiveGraph>& active) {
    const auto current = target_of_slot(active);
    if (!current || !same_source(watched, *current)) return;
    vireo::log::debug(kRebuildTarget, "workspace graph tagged for rebuild", target_fields(*current, kept.size()));
    // The entry names the current target, not watched, whose load may be older: a change watched
    // at load 2 is queued for load 3 if that is in service.
    state.pending_rebuild().update(
        [&](std::optional<PendingWorkspaceRebuild>& slot) { merge_ready_pending(slot, *current, kept); });
  });
}

// Builds and binds a graph without touching the active slot, so a failure leaves the served graph
// as it was. load_generation is not set here; commit_workspace_graph or install_if_current assigns
// it under the slot's lock.
std::expected<PreparedWorkspaceGraph, std::string> prepare_workspace_graph(
    const GraphState& state, const fs::path& root, std::optional<std::vector<std::string>> revisions,
    WorkspaceGraphChanges changes) {
  const auto& hooks = state.workspace_graph();
  if (!hooks || !hooks->build) return std::unexpected(std::string(kWorkspaceGraphsNotConfigured));
  const auto& kind = state.workspace_kind();
  if (!kind) return std::unexpected(std::string("workspace-graph build requested outside a workspace/watch mode"));
  auto built = hooks->build(WorkspaceBuildRequest{root, std::move(revisions), std::move(changes), *kind});
  if (!built) return std::unexpected("workspace-graph build hook failed: " + built.error());
  PreparedWorkspaceGraph prepared;
  ActiveGraph& active = prepared.active;
  active.display_path = root;
  // The revisions the hook reports replace the requested ones, and later same_source comparisons
  // use them.
  active.revisions = std::move(built->revisions);
  active.graph.graph = std::move(built->graph);
  active.unpersisted_config = apply_bound_embedder(state, active.graph);
  active.built_at = state.now();
  return prepared;
}

// Installs without comparing against the graph in service, unlike install_if_current. The prepared
// graph must have a display path, as prepare_workspace_graph gives it.
std::optional<std::string> commit_workspace_graph(const GraphState& state, PreparedWorkspaceGraph prepared) {
  std::optional<ActiveGraph> incoming(std::move(prepared.active));
  assert(incoming->display_path && "workspace activation always has a root");
  ActiveGraph view;
  state.active().update([&](std::optional<ActiveGraph>& slot) {
    incoming->load_generation = slot ? next_generation(slot->load_generation) : 1;
    const auto installed = workspace_target_of(*incoming);
    state.pending_rebuild().update([&](std::optional<PendingWorkspaceRebuild>& pending) {
      if (!pending) return;
      // Queued changes of the same source may be newer than this build, so they are kept, moved to
      // the new load and made ready. Those of another source no longer apply and are dropped.
      if (installed && same_source(pending->target, *installed)) {
        pending->target = *installed;
        pending->ready = true;
      } else {
        pending.reset();
      }
    });
    // Must precede the swap, after which incoming holds the replaced graph.
    view = summary_view(*incoming);
    slot.swap(incoming);
  });
  incoming.reset();  // the replaced graph, released outside the locks
  return activation_summary_for_active(view, state.now());
}

std::optional<PendingWorkspaceRebuild> take_ready_rebuild(const GraphState& state) {
  return state.pending_rebuild().update([](std::optional<PendingWorkspaceRebuild>& slot) {
    std::optional<PendingWorkspaceRebuild> taken;
    // The swap empties the slot, so one caller gets the entry. An unready entry stays in place and
    // goes on collecting paths.
    if (slot && slot->ready) taken.swap(slot);
    return taken;
  });
}

void rebuild_workspace_graph(const GraphState& state, PendingWorkspaceRebuild consumed) {
  const WorkspaceGraphTarget& meant = consumed.target;
  vireo::log::info(kRebuildTarget, "rebuilding workspace graph (lazy, FS changed)",
                   target_fields(meant, consumed.changed_paths.size()));
  // Copied, not moved out, because consumed still has to supply the paths if the build fails or
  // its result is requeued.
  std::vector<fs::path> changed(consumed.changed_paths.begin(), consumed.changed_paths.end());
  auto prepared = prepare_workspace_graph(state, meant.root, meant.revisions, std::move(changed));
  if (!prepared) {
    settle_failure(state, prepared.error(), consumed);
    return;
  }
  const RebuildOutcome outcome = install_if_current(state, std::move(prepared->active), consumed);
  if (outcome != RebuildOutcome::kInstalled) {
    log_rebuild_outcome(outcome, meant);
    return;
  }
  // Reached only after an install, so the next failure counts from 1 again. Discarded and requeued
  // results leave the status alone.
  state.rebuild_status().update([](RebuildStatus& status) { status = RebuildStatus{}; });
}

std::optional<WorkspaceRebuildFailure> workspace_rebuild_failure(const GraphState& state) {
  return state.active().read([&](const std::optional<ActiveGraph>& active) -> std::optional<WorkspaceRebuildFailure> {
    const auto target = target_of_slot(active);
    if (!target) return std::nullopt;
    return state.rebuild_status().read([&](const RebuildStatus& status) -> std::optional<WorkspaceRebuildFailure> {
      // A status recorded for another target is ignored, so an old failure is not reported against
      // a newly installed graph even before the status is cleared.
      if (status.target != target || !status.message || !status.failed_at) return std::nullopt;
      WorkspaceRebuildFailure failure{*status.message, *status.failed_at, status.consecutive_failures};
      failure.hot_fail = failure.consecutive_failures >= failure.hot_fail_threshold;
      return failure;
    });
  });
}

}  // namespace ombrel_mcp::tools
