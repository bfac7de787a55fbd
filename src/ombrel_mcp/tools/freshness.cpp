/*
 * Decides, before a graph tool runs, whether the served graph has to be read again. The identity
 * expected of the file is compared with the one on disk: a match clears any divergence mark, a
 * mismatch with unsaved changes only notes the divergence, and a mismatch without them leads to a
 * re-read under the rebuild gate. The reload status is shared between calls and holds the
 * divergence time and the last failure, which limits retries. In the workspace modes this
 * comparison is skipped and a pending rebuild runs instead.
 */
#include "ombrel_mcp/tools/freshness.hpp"

#include <chrono>
#include <string>

#include "common/text/display_path.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"
#include "vireo/log/emit.hpp"

namespace ombrel_mcp::tools {

namespace {

namespace fs = std::filesystem;
using ombrel::graph::io::GraphFileIdentity;

constexpr std::string_view kFreshnessTarget = "ombrel_mcp::tools::freshness";
// Pause after a failed re-read before a file with another identity is tried, so a file that keeps
// changing while it cannot be opened is not reopened on every tool call.
constexpr std::chrono::seconds kRetryAfter{5};

void clear_divergence(const GraphState& state) {
  // Looks under the read lock first, so the usual call with nothing noted never takes the write
  // lock. Resetting the mark ends the episode, and a later divergence is logged again.
  if (!state.reload_status().read([](const GraphReloadStatus& status) { return status.diverged_at.has_value(); })) {
    return;
  }
  state.reload_status().update([](GraphReloadStatus& status) { status.diverged_at.reset(); });
}

// Marks the served file as changed under unsaved changes, once per episode.
void note_divergence(const GraphState& state) {
  if (state.reload_status().read([](const GraphReloadStatus& status) { return status.diverged_at.has_value(); })) {
    return;
  }
  // Two callers can both pass the read check above. The update hands the time back only to the one
  // that set it, so a single warning is logged.
  const std::optional<TimePoint> since = state.reload_status().update([&](GraphReloadStatus& status) {
    if (status.diverged_at) return std::optional<TimePoint>();  // another caller noted it meanwhile
    status.diverged_at = state.now();
    return status.diverged_at;
  });
  if (!since) return;
  vireo::log::warn(kFreshnessTarget,
                   "the served graph file changed on disk while this server has unsaved changes; not re-reading "
                   "(save_graph_as keeps them, reload_graph(discard_unsaved=true) drops them)",
                   {{"since", iso8601(*since)}});
}

// Re-reads the served file under the rebuild gate, after checking again that it is still due:
// callers that saw the same change wait here and then find it read.
void reload_served_file(const GraphState& state) {
  const WorkspaceRebuildGuard guard = state.rebuild_gate().enter();
  // Probes afresh because the caller ahead at the gate may have replaced the graph; the path,
  // identity and dirty flag seen before the wait may be stale.
  const auto probe = freshness_probe(state);
  if (!probe) return;
  const auto observed = capture_served_identity(probe->path);
  // Stops when the file cannot be read now, already matches the loaded graph, would overwrite
  // changes made during the wait, or has just failed for the caller ahead.
  if (!observed || *observed == probe->identity || probe->dirty || !reload_is_due(state, *observed)) return;
  vireo::log::info(kFreshnessTarget, "re-reading the served graph (the file on disk changed)",
                   {{"path", common::text::display_path(probe->path)}});
  // A failure is stored with the identity taken before the open. If the file changes during the
  // attempt, its new identity differs from the stored one and becomes due after the pause.
  if (auto reopened = open_or_create(state, probe->path, std::nullopt); !reopened) {
    record_graph_reload_failure(state, reopened.error(), *observed);
  }
}

}  // namespace

void ensure_graph_fresh(const GraphState& state) {
  if (state.workspace_kind()) {
    ensure_workspace_graph_fresh(state);
    return;
  }
  // The probe is a copy, so the file is examined without holding the slot's lock.
  const auto probe = freshness_probe(state);
  if (!probe) return;
  const auto observed = capture_served_identity(probe->path);
  // Says nothing about whether the file changed, so an existing divergence mark is left as it is.
  if (!observed) return;
  if (*observed == probe->identity) {
    clear_divergence(state);
    return;
  }
  if (probe->dirty) {
    note_divergence(state);
    return;
  }
  // Testing here as well as behind the gate lets a call skip the wait when the file on disk is one
  // that has already failed.
  if (reload_is_due(state, *observed)) reload_served_file(state);
}

void ensure_workspace_graph_fresh(const GraphState& state) {
  // The gate is held through the build, so callers that arrive meanwhile wait and then find
  // nothing ready.
  const WorkspaceRebuildGuard guard = state.rebuild_gate().enter();
  auto consumed = take_ready_rebuild(state);
  if (consumed) rebuild_workspace_graph(state, std::move(*consumed));
}

std::optional<FreshnessProbe> freshness_probe(const GraphState& state) {
  return state.active().read([](const std::optional<ActiveGraph>& active) -> std::optional<FreshnessProbe> {
    if (!active || !active->freshness_path) return std::nullopt;
    // Both branches produce a temporary optional, whose lifetime the reference extends to the end
    // of the lambda.
    const auto& expected = active->write_ownership ? std::optional<GraphFileIdentity>(active->write_ownership->identity)
                                                   : active->identity;
    if (!expected) return std::nullopt;
    return FreshnessProbe{*active->freshness_path, *expected, active->has_unsaved_changes()};
  });
}

std::optional<GraphFileIdentity> capture_served_identity(const fs::path& path) {
  served_identity_seam().run(path);
  auto identity = GraphFileIdentity::capture(path);
  if (!identity) {
    vireo::log::debug(kFreshnessTarget, "cannot stat the served graph file; serving the loaded snapshot",
                      {{"path", common::text::display_path(path)}, {"error", identity.error().message()}});
    return std::nullopt;
  }
  return std::move(*identity);
}

bool reload_is_due(const GraphState& state, const GraphFileIdentity& observed) {
  const TimePoint now = state.now();
  return state.reload_status().read([&](const GraphReloadStatus& status) {
    if (!status.failed_identity || !status.failed_at) return true;
    // Comes before the clock tests, so an unchanged file that failed is not tried again however
    // much time passes.
    if (observed == *status.failed_identity) return false;
    // A failure time in the future means the clock was set back; the re-read waits until the clock
    // has caught up.
    if (*status.failed_at > now) return false;
    // The cast drops fractions: 4.9 seconds count as 4 and are not due, 5.0 seconds are.
    return std::chrono::duration_cast<std::chrono::seconds>(now - *status.failed_at) >= kRetryAfter;
  });
}

void record_graph_reload_failure(const GraphState& state, std::string_view error, const GraphFileIdentity& observed) {
  const TimePoint now = state.now();
  // All three fields change in one update, so a reader never sees one failure's identity beside
  // another's time.
  state.reload_status().update([&](GraphReloadStatus& status) {
    status.last_error = std::string(error);
    status.failed_at = now;
    status.failed_identity = observed;
  });
  vireo::log::warn(kFreshnessTarget, "re-reading the served graph failed; still serving the previously loaded graph",
                   {{"error", std::string(error)}});
}

PathSeam& served_identity_seam() {
  static PathSeam seam;
  return seam;
}

}  // namespace ombrel_mcp::tools
