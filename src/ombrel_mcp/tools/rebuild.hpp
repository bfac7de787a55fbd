#pragma once
// The served graph of a workspace root: what a graph was built from, building one through the
// host's hooks outside every lock and installing it, the changed paths waiting for the next
// rebuild, the last failure, and the gate that lets one rebuild or reload run at a time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ombrel_mcp/tools/state.hpp"
#include "ombrel_mcp/tools/workspace_hooks.hpp"

namespace ombrel_mcp::tools {

// What a workspace graph was built from.
struct WorkspaceGraphTarget {
  std::filesystem::path root;                       // absolute, lexically normalised
  std::optional<std::vector<std::string>> revisions;  // none for a working-tree graph
  std::uint64_t load_generation = 0;                // of the active graph the target belongs to
};

// Equal roots component by component (repeated separators and "." parts aside) and equal
// revision lists; the load generation is ignored.
bool same_source(const WorkspaceGraphTarget& a, const WorkspaceGraphTarget& b);
// The same source and the same load generation.
inline bool operator==(const WorkspaceGraphTarget& a, const WorkspaceGraphTarget& b) {
  return a.load_generation == b.load_generation && same_source(a, b);
}

// The rebuild waiting for the next graph tool call.
struct PendingWorkspaceRebuild {
  WorkspaceGraphTarget target;
  std::set<std::filesystem::path> changed_paths;  // absolute, in path order
  bool ready = false;                             // false parks the paths until a new event
};

// The last failed lazy rebuild; every field empty (and the count 0) when none is recorded.
struct RebuildStatus {
  std::optional<std::string> message;
  std::optional<WorkspaceGraphTarget> target;
  std::optional<std::chrono::system_clock::time_point> failed_at;
  std::uint32_t consecutive_failures = 0;
};

struct WorkspaceRebuildGate;

// Holds the rebuild gate; letting go of it frees the gate and wakes every waiter.
class WorkspaceRebuildGuard {
 public:
  ~WorkspaceRebuildGuard();
  WorkspaceRebuildGuard(const WorkspaceRebuildGuard&) = delete;
  WorkspaceRebuildGuard& operator=(const WorkspaceRebuildGuard&) = delete;

 private:
  friend struct WorkspaceRebuildGate;
  explicit WorkspaceRebuildGuard(WorkspaceRebuildGate& gate) : gate_(gate) {}
  WorkspaceRebuildGate& gate_;
};

// Lets one workspace rebuild or served-file reload run at a time; the others wait.
struct WorkspaceRebuildGate {
  // Waits until no one holds the gate, then holds it until the guard goes.
  [[nodiscard]] WorkspaceRebuildGuard enter();

  // guarded by mutex
  std::mutex mutex;
  bool busy = false;
  std::condition_variable released;  // notified when busy is cleared
};

// A recorded rebuild failure of the graph in service.
struct WorkspaceRebuildFailure {
  std::string message;
  std::chrono::system_clock::time_point failed_at;
  std::uint32_t consecutive_failures = 0;
  std::uint32_t hot_fail_threshold = 3;
  bool hot_fail = false;  // consecutive_failures reached the threshold: automatic retries stopped
};

// The absolute, lexically normalised form of `path` (joined to the current directory when
// relative; "." dropped, ".." taking off the last component, links not resolved); none when a
// relative path meets an unreadable current directory.
std::optional<std::filesystem::path> absolute_lexical_path(const std::filesystem::path& path);

// Adds `paths` to the slot's rebuild when its target has the same source as `target` (taking
// `target` over, and with it the newer load generation), else replaces the slot's content with
// a rebuild of `target` and `paths`; either way the rebuild is ready. The caller holds the
// slot's write lock.
void merge_ready_pending(std::optional<PendingWorkspaceRebuild>& slot, const WorkspaceGraphTarget& target,
                         const std::set<std::filesystem::path>& paths);

// The target `active` was built from: its display path in absolute lexical form, its revisions
// and load generation; none without a usable display path. The caller holds the slot's lock.
std::optional<WorkspaceGraphTarget> workspace_target_of(const ActiveGraph& active);

// The target the active graph was built from: its display path in absolute lexical form, its
// revisions and load generation; none without an active graph or a usable display path. Takes
// the slot's read lock.
std::optional<WorkspaceGraphTarget> workspace_target_receipt(const GraphState& state);

// The file watcher's entry: keeps the paths of `paths` that lie under `watched`'s root and that
// the hooks' relevance callback accepts (called outside every lock), and, when `watched` is of
// the same source as the active graph's target, queues them for it, ready, while it holds the
// slot's read lock (then the pending rebuild's write lock). Does nothing in a state without a
// workspace kind or hooks.
void bind_workspace_graph_changes(const GraphState& state, const WorkspaceGraphTarget& watched,
                                  const std::vector<std::filesystem::path>& paths);

// A built workspace graph, not installed yet: no bound path, write ownership or freshness path,
// the root as display path, the build's revisions, load generation 0.
struct PreparedWorkspaceGraph {
  ActiveGraph active;
};

// Builds the graph of `root` at `revisions` through the host's hooks, without holding any lock
// of the state, and binds the bound embedder and ontology to it. Fails with the missing-hooks
// text, "workspace-graph build requested outside a workspace/watch mode", or
// "workspace-graph build hook failed: {hook's text}".
[[nodiscard]] std::expected<PreparedWorkspaceGraph, std::string> prepare_workspace_graph(
    const GraphState& state, const std::filesystem::path& root, std::optional<std::vector<std::string>> revisions,
    WorkspaceGraphChanges changes);

// Installs `prepared` as the active graph, whatever is active now, at the next load generation;
// a pending rebuild of the same source is retargeted to it, one of another source dropped. The
// rebuild status is left alone. Gives the installed graph's "Graph ready" summary; none for a
// graph without nodes. Takes the slot's, then the pending rebuild's write lock.
std::optional<std::string> commit_workspace_graph(const GraphState& state, PreparedWorkspaceGraph prepared);

// Takes the pending rebuild out of its slot when it is ready; none otherwise. The caller holds
// the rebuild gate.
std::optional<PendingWorkspaceRebuild> take_ready_rebuild(const GraphState& state);

// Builds `consumed` outside every lock and installs it when the active graph is still the one
// it was meant for; requeues its paths when a graph of the same source was installed meanwhile,
// drops it otherwise. A failure is recorded for the graph in service (retries stop after three
// in a row until a new file event), never returned. The caller holds the rebuild gate.
void rebuild_workspace_graph(const GraphState& state, PendingWorkspaceRebuild consumed);

// The recorded rebuild failure when its target is the active graph's current target (same
// source, same load generation); none otherwise. Takes the slot's read lock, then the rebuild
// status's.
std::optional<WorkspaceRebuildFailure> workspace_rebuild_failure(const GraphState& state);

}  // namespace ombrel_mcp::tools
