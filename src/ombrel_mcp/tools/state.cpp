/*
 * Keeps the served graph and its status cells in one block that copies of a handle share, and
 * renders the texts describing the active graph. A handle comes from create and is configured
 * through builders that copy it and replace one field, so configuration belongs to the handle
 * while the cells belong to all its copies. Callers reach the graph through the slot, under its
 * lock; the methods of ActiveGraph take no lock themselves. The footer joins the display path, the
 * recorded file time and the write state.
 */
#include "ombrel_mcp/tools/state.hpp"

#include <ctime>
#include <system_error>
#include <variant>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/schema_overview.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"
#include "vireo/log/emit.hpp"

namespace ombrel_mcp::tools {

namespace fs = std::filesystem;
using ombrel::graph::io::GraphFileIdentity;

// Defined here so that the header can make do with forward declarations of the rebuild records.
// The guarded cells lock separately, so reading one status does not wait for the graph.
struct GraphState::Shared {
  Guarded<std::optional<ActiveGraph>> active;
  WorkspaceRebuildGate rebuild_gate;
  Guarded<std::optional<PendingWorkspaceRebuild>> pending_rebuild;
  Guarded<RebuildStatus> rebuild_status;
  Guarded<GraphReloadStatus> reload_status;
  Guarded<std::shared_ptr<ombrel::graph::algorithms::Embedder>> embedder;
  Guarded<std::optional<BoundOntology>> ontology;
  // Atomic instead of guarded, so a running statement can poll it without taking a lock.
  std::atomic<bool> stop_statements{false};
};

namespace {

// The modification time the footer shows for an identity: a file's own, a disk graph
// directory's CURRENT pointer's; none for anything else.
std::optional<TimePoint> saved_time(const GraphFileIdentity& identity) {
  const ombrel::graph::io::FileStamp* stamp = nullptr;
  if (const auto* file = std::get_if<ombrel::graph::io::FileShape>(&identity.shape)) stamp = &file->stamp;
  if (const auto* dir = std::get_if<ombrel::graph::io::DirectoryShape>(&identity.shape)) stamp = &dir->stamp;
  if (stamp == nullptr) return std::nullopt;
  return TimePoint(std::chrono::seconds(stamp->mtime_seconds));
}

// True when `path` is a regular file, or a directory holding a regular file CURRENT.
bool is_servable_graph_path(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return false;
  if (fs::is_regular_file(status)) return true;
  // The directory test comes first, so CURRENT is looked up only inside a directory; the error is
  // read last because that lookup sets it.
  return fs::is_directory(status) && fs::is_regular_file(fs::status(path / "CURRENT", error)) && !error;
}

}  // namespace

bool ActiveGraph::has_unsaved_changes() const {
  // Without a write ownership there is no saved version to compare with, so a graph changed in
  // memory still counts as having no unsaved changes.
  return write_ownership.has_value() && graph.graph->generation != write_ownership->published_version;
}

std::string ActiveGraph::write_state() const {
  if (!has_unsaved_changes()) return "clean";
  if (!lease_held_since) return "unsaved changes";
  return fmt::format("unsaved changes — lease held since {}", iso8601(*lease_held_since));
}

std::optional<TimePoint> ActiveGraph::file_saved_at() const {
  // A write ownership wins even when its identity carries no time; there is no fallback to the
  // identity of the opened path.
  if (write_ownership) return saved_time(write_ownership->identity);
  return identity ? saved_time(*identity) : std::nullopt;
}

std::string ActiveGraph::identity_footer(TimePoint now) const {
  const std::string shown = display_path ? common::text::display_path(*display_path) : "(in-memory)";
  const std::optional<TimePoint> saved = file_saved_at();
  const std::string saved_part = saved ? fmt::format(" · file saved {}", iso8601(*saved)) : "";
  return fmt::format("\n\n— active graph: {} · built {} ({} ago){} · load {} · {}", shown, iso8601(built_at),
                     humanize_age(built_at, now), saved_part, load_generation, write_state());
}

void ActiveGraph::arm_freshness_for(const fs::path& path) {
  // A path that does not qualify also clears one watched before.
  freshness_path = is_servable_graph_path(path) ? std::optional<fs::path>(path) : std::nullopt;
}

GraphState GraphState::create(std::optional<WorkspaceKind> kind) {
  GraphState state;
  state.shared_ = std::make_shared<Shared>();
  state.workspace_kind_ = kind;
  // now() calls this without a check, and an empty std::function throws, so a clock is set from
  // the start.
  state.now_ = [] { return Clock::now(); };
  return state;
}

GraphState GraphState::with_value_codecs(std::shared_ptr<const ValueCodecs> codecs) const {
  GraphState next = *this;
  next.value_codecs_ = std::move(codecs);
  return next;
}

GraphState GraphState::with_lease_label(std::optional<std::string> label) const {
  GraphState next = *this;
  next.lease_label_ = label ? std::make_shared<const std::string>(std::move(*label)) : nullptr;
  return next;
}

GraphState GraphState::with_workspace_graph(std::optional<WorkspaceGraphHooks> hooks) const {
  GraphState next = *this;
  next.workspace_graph_ = hooks ? std::make_shared<const WorkspaceGraphHooks>(std::move(*hooks)) : nullptr;
  return next;
}

GraphState GraphState::with_clock(std::function<TimePoint()> now) const {
  GraphState next = *this;
  next.now_ = std::move(now);
  return next;
}

void GraphState::bind_ontology(std::shared_ptr<const ombrel::graph::ontology::OntologyStore> store,
                               bool materialize) const {
  // The replaced binding ends up in `bound` and is released after the lock.
  std::optional<BoundOntology> bound = BoundOntology{std::move(store), materialize};
  shared_->ontology.update([&](std::optional<BoundOntology>& slot) { slot.swap(bound); });
}

void GraphState::bind_embedder(std::shared_ptr<ombrel::graph::algorithms::Embedder> embedder) const {
  // The embedder cell and the slot are never locked together: the cell first, then the slot.
  auto for_active = embedder;
  // After the swap the parameter holds the previous embedder, which is why a copy for the active
  // graph was taken first. A graph installed between this step and the next is still reached by
  // the swap in the slot.
  shared_->embedder.update([&](std::shared_ptr<ombrel::graph::algorithms::Embedder>& slot) { slot.swap(embedder); });
  const bool applied = shared_->active.update([&](std::optional<ActiveGraph>& active) {
    if (!active) return false;
    // The graph's previous embedder leaves through for_active, so this reference to it is dropped
    // once the slot's lock is gone.
    active->graph.embedder.swap(for_active);
    return true;
  });
  if (!applied) {
    vireo::log::debug("ombrel_mcp::tools::state", "embedder loaded before any graph is active; binding deferred");
  }
}

std::shared_ptr<ombrel::graph::algorithms::Embedder> GraphState::bound_embedder() const {
  return shared_->embedder.get();
}

std::optional<BoundOntology> GraphState::bound_ontology() const { return shared_->ontology.get(); }

bool GraphState::has_property(std::string_view node_type, std::string_view property) const {
  return shared_->active.read([&](const std::optional<ActiveGraph>& active) {
    if (!active) return false;
    const auto& metadata = *active->graph.graph->node_type_metadata;
    const auto properties = metadata.find(node_type);
    return properties != metadata.end() && properties->second.contains(std::string(property));
  });
}

std::optional<SchemaCounts> GraphState::schema() const {
  return shared_->active.read([](const std::optional<ActiveGraph>& active) -> std::optional<SchemaCounts> {
    if (!active) return std::nullopt;
    return schema_counts(*active->graph.graph);
  });
}

SchemaCounts schema_counts(const ombrel::graph::dir_graph::DirGraph& graph) {
  const auto overview = ombrel::graph::introspection::compute_schema(graph);
  return SchemaCounts{overview.node_count, overview.edge_count};
}

Guarded<std::optional<ActiveGraph>>& GraphState::active() const { return shared_->active; }

// Nothing sets the flag back, so statements stay interrupted for the life of the shared block.
// Relaxed order is enough because no other data is handed over with it.
void GraphState::interrupt_statements() const { shared_->stop_statements.store(true, std::memory_order_relaxed); }

const std::atomic<bool>* GraphState::statement_stop() const { return &shared_->stop_statements; }
WorkspaceRebuildGate& GraphState::rebuild_gate() const { return shared_->rebuild_gate; }
Guarded<std::optional<PendingWorkspaceRebuild>>& GraphState::pending_rebuild() const {
  return shared_->pending_rebuild;
}
Guarded<RebuildStatus>& GraphState::rebuild_status() const { return shared_->rebuild_status; }
Guarded<GraphReloadStatus>& GraphState::reload_status() const { return shared_->reload_status; }

std::optional<std::string> GraphState::lease_label() const {
  return lease_label_ ? std::optional<std::string>(*lease_label_) : std::nullopt;
}

std::string iso8601(TimePoint t) {
  // Rounded down before the conversion, so a time before the epoch also moves to the earlier
  // second: half a second before it ends in 23:59:59.
  const std::time_t seconds = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(seconds));
}

std::string humanize_age(TimePoint t, TimePoint now) {
  // A time ahead of now, as after the clock was set back, counts as 0. For 3725 seconds the hour
  // branch gives 3725 / 3600 = 1 and 125 / 60 = 2, so "1h 2m"; 90061 seconds give "1d 1h", the odd
  // minute dropped.
  const std::int64_t s = t > now ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now - t).count();
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m", s / 60);
  if (s < 86400) return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
  return fmt::format("{}d {}h", s / 86400, (s % 86400) / 3600);
}

}  // namespace ombrel_mcp::tools
