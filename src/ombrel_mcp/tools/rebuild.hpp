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

// Lets one workspace rebuild or served-file reload run at a time; the others wait.
struct WorkspaceRebuildGate {
  // guarded by mutex
  std::mutex mutex;
  bool busy = false;
  std::condition_variable released;  // notified when busy is cleared
};

}  // namespace ombrel_mcp::tools
