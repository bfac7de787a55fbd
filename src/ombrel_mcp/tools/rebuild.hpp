#pragma once
// The records of a workspace graph's rebuild: what a graph was built from, the changed paths
// waiting for the next rebuild, the last failure, and the gate that lets one rebuild or reload
// run at a time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ombrel_mcp::tools {

// What a workspace graph was built from.
struct WorkspaceGraphTarget {
  std::filesystem::path root;                       // absolute, lexically normalised
  std::optional<std::vector<std::string>> revisions;  // none for a working-tree graph
  std::uint64_t load_generation = 0;                // of the active graph the target belongs to
  // Equal: the same source and the same load generation.
  friend bool operator==(const WorkspaceGraphTarget&, const WorkspaceGraphTarget&) = default;
};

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
// Equal roots component by component and equal revision lists; the load generation is ignored.
bool same_source(const WorkspaceGraphTarget& a, const WorkspaceGraphTarget& b);

class GraphState;
// The recorded rebuild failure when its target is the active graph's current target (same
// source, same load generation); none otherwise. Takes the slot's read lock, then the rebuild
// status's.
std::optional<WorkspaceRebuildFailure> workspace_rebuild_failure(const GraphState& state);

}  // namespace ombrel_mcp::tools
