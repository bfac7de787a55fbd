#pragma once
// The graph the graph MCP server serves: one active-graph slot and its status cells behind a
// cheap, copyable handle, the configuration the boot gives it, and the texts tools show agents
// about the active graph.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/io/graph_file_identity.hpp"
#include "ombrel/graph/io/write_ownership.hpp"
#include "ombrel/graph/knowledge_graph.hpp"
#include "ombrel_mcp/tools/guarded.hpp"
#include "ombrel_mcp/tools/workspace_hooks.hpp"

namespace ombrel::graph::languages::cypher {
class ValueCodec;  // held through a shared list only
}  // namespace ombrel::graph::languages::cypher
namespace ombrel::graph::ontology {
struct OntologyStore;  // held through a shared pointer only
}  // namespace ombrel::graph::ontology

namespace ombrel_mcp::tools {

// What a graph tool that needs an active graph answers when none is active.
inline constexpr std::string_view kNoActiveGraph =
    "No active graph. Pass --graph X.omb, or activate one via repo_management('org/repo').";

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// The workspace rebuild's records (rebuild.hpp), held in the state's cells.
struct PendingWorkspaceRebuild;
struct RebuildStatus;
struct WorkspaceRebuildGate;

// The manifest ontology applied to every graph that becomes active.
struct BoundOntology {
  std::shared_ptr<const ombrel::graph::ontology::OntologyStore> store;
  bool materialize = false;  // also stamp its classes' ancestors as managed labels
};

// What the served file's re-reads left behind: the last failure, and the first time the file
// was seen changed while this server held unsaved changes.
struct GraphReloadStatus {
  std::optional<std::string> last_error;
  std::optional<ombrel::graph::io::GraphFileIdentity> failed_identity;
  std::optional<TimePoint> failed_at;
  std::optional<TimePoint> diverged_at;
};

// The served graph with where it came from, when it was built and whether it may be written
// back. Not locked itself: it lives in the state's slot, whose lock its callers hold.
struct ActiveGraph {
  std::optional<std::filesystem::path> bound_path;  // where save_graph writes; none for a workspace graph
  std::optional<ombrel::graph::io::WriteOwnership> write_ownership;  // present when it may be written back
  std::optional<std::filesystem::path> freshness_path;  // whose identity the freshness check watches
  std::optional<std::filesystem::path> display_path;    // none shows as "(in-memory)"
  std::optional<std::vector<std::string>> revisions;    // of a workspace graph
  std::optional<ombrel::graph::io::GraphFileIdentity> identity;  // of the opened path, right after opening
  TimePoint built_at{};
  std::optional<TimePoint> lease_held_since;  // when the writer lease now held was taken
  ombrel::graph::KnowledgeGraph graph;
  std::uint64_t load_generation = 0;  // 1 for the first install, one more for each later one
  bool unpersisted_config = false;    // configuration applied at open that the file lacks

  // True when a write ownership is present and the graph's version differs from the saved one.
  bool has_unsaved_changes() const;
  // "clean", "unsaved changes", or "unsaved changes — lease held since {iso8601}".
  std::string write_state() const;
  // The modification time recorded for the served file: the write ownership's identity when
  // one is present, else the identity of the opened path; none when neither records one.
  std::optional<TimePoint> file_saved_at() const;
  // "\n\n— active graph: {path} · built {time} ({age} ago){ · file saved {time}} · load {n} ·
  // {write state}", the age measured at `now`.
  std::string identity_footer(TimePoint now) const;
  // Watches `path` when it is a regular file or a directory holding a regular file CURRENT;
  // otherwise (or when it cannot be examined) watches nothing.
  void arm_freshness_for(const std::filesystem::path& path);
};

// The total node and edge counts of a graph's schema overview.
struct SchemaCounts {
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  friend bool operator==(const SchemaCounts&, const SchemaCounts&) = default;
};

// The node and edge counts of `graph`'s schema overview.
SchemaCounts schema_counts(const ombrel::graph::dir_graph::DirGraph& graph);

using ValueCodecs = std::vector<ombrel::graph::languages::cypher::ValueCodec>;

// The handle every graph tool, the boot and the embedding application reach the served graph
// through. Copies share the slot and every cell; the configuration is copied per handle and
// set by the boot before the state is shared. Thread-safe: each cell has its own lock, taken
// in the order gate, slot, pending rebuild, rebuild status; the reload status, embedder and
// ontology are never held together with the slot.
class GraphState {
 public:
  // An empty slot and empty cells, no configuration, the system clock.
  static GraphState create(std::optional<WorkspaceKind> kind);

  // Builders: a copy with one field replaced.
  [[nodiscard]] GraphState with_value_codecs(std::shared_ptr<const ValueCodecs> codecs) const;
  [[nodiscard]] GraphState with_lease_label(std::optional<std::string> label) const;
  // The host's workspace graph hooks; none leaves workspace graphs unbuildable.
  [[nodiscard]] GraphState with_workspace_graph(std::optional<WorkspaceGraphHooks> hooks) const;
  // The clock every time stamp and age is read from (tests pass a fixed one).
  [[nodiscard]] GraphState with_clock(std::function<TimePoint()> now) const;
  void set_parallel(bool parallel) { parallel_ = parallel; }
  void set_read_only(bool read_only) { read_only_ = read_only; }
  // For tests: how long opening waits for a writer lease held elsewhere (30 s by default).
  void set_open_lease_wait(std::chrono::milliseconds wait) { open_lease_wait_ = wait; }

  // Replaces the bound ontology (or embedder) that every later install applies; any clone.
  void bind_ontology(std::shared_ptr<const ombrel::graph::ontology::OntologyStore> store, bool materialize) const;
  // The embedder is also set on the active graph at once, under the slot's write lock; without
  // one it waits for the first install (logged at debug level).
  void bind_embedder(std::shared_ptr<ombrel::graph::algorithms::Embedder> embedder) const;
  // Copies of the bound configuration, taken under their cells' read locks.
  std::shared_ptr<ombrel::graph::algorithms::Embedder> bound_embedder() const;
  std::optional<BoundOntology> bound_ontology() const;

  // True when the active graph's node type metadata lists `property` for `node_type` (names
  // compared exactly); false without an active graph. Takes the slot's read lock.
  bool has_property(std::string_view node_type, std::string_view property) const;
  // The active graph's total node and edge counts; none without an active graph. Takes the
  // slot's read lock.
  std::optional<SchemaCounts> schema() const;

  // Interrupts every statement running on any copy of the state, and every later one: the
  // server is ending. Thread-safe.
  void interrupt_statements() const;
  // The flag statements check to stop early; lives as long as any copy of the state.
  const std::atomic<bool>* statement_stop() const;

  // The shared cells. The references live as long as any copy of the state.
  Guarded<std::optional<ActiveGraph>>& active() const;
  WorkspaceRebuildGate& rebuild_gate() const;
  Guarded<std::optional<PendingWorkspaceRebuild>>& pending_rebuild() const;
  Guarded<RebuildStatus>& rebuild_status() const;
  Guarded<GraphReloadStatus>& reload_status() const;

  const std::optional<WorkspaceKind>& workspace_kind() const { return workspace_kind_; }
  const std::shared_ptr<const ValueCodecs>& value_codecs() const { return value_codecs_; }
  // The host's workspace graph hooks; null when none were given.
  const std::shared_ptr<const WorkspaceGraphHooks>& workspace_graph() const { return workspace_graph_; }
  bool parallel() const { return parallel_; }
  bool read_only() const { return read_only_; }
  // The lease label as a copy; none when no label is set.
  std::optional<std::string> lease_label() const;
  std::chrono::milliseconds open_lease_wait() const { return open_lease_wait_; }
  TimePoint now() const { return now_(); }

 private:
  struct Shared;
  GraphState() = default;

  std::shared_ptr<Shared> shared_;
  std::optional<WorkspaceKind> workspace_kind_;
  std::shared_ptr<const ValueCodecs> value_codecs_;  // none: no codecs
  bool parallel_ = false;
  std::shared_ptr<const WorkspaceGraphHooks> workspace_graph_;  // none: no hooks
  bool read_only_ = false;
  std::shared_ptr<const std::string> lease_label_;  // none: no label
  std::function<TimePoint()> now_;
  std::chrono::milliseconds open_lease_wait_{30'000};
};

// `t` in UTC as "%Y-%m-%dT%H:%M:%SZ", to the second.
std::string iso8601(TimePoint t);
// The whole seconds from `t` to `now` (0 when `t` lies ahead) as "{s}s", "{m}m", "{h}h {m}m"
// or "{d}d {h}h", each division truncating.
std::string humanize_age(TimePoint t, TimePoint now);

}  // namespace ombrel_mcp::tools
