#pragma once
// The callbacks an embedding application supplies to build the served graph of a workspace
// root, and what they are handed and give back.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::graph::dir_graph {
class DirGraph;  // held through a shared pointer only
}  // namespace ombrel::graph::dir_graph

namespace ombrel_mcp::tools {

// The serving mode of a workspace graph.
enum class WorkspaceKind { kWorkspace, kLocalWorkspace, kWatch };

// What changed since the graph in service was built: none asks for a full build; otherwise the
// absolute changed paths, in path order.
using WorkspaceGraphChanges = std::optional<std::vector<std::filesystem::path>>;

// One build the host is asked for.
struct WorkspaceBuildRequest {
  std::filesystem::path root;
  std::optional<std::vector<std::string>> revisions;  // none: the working tree
  WorkspaceGraphChanges changes;
  WorkspaceKind kind = WorkspaceKind::kWorkspace;
};

// What a build gives: the graph, and the revision list it actually covers.
struct WorkspaceBuildResult {
  std::shared_ptr<ombrel::graph::dir_graph::DirGraph> graph;
  std::optional<std::vector<std::string>> revisions;
};

// What a workspace graph build, or an activation, answers on a server whose host injected no
// hooks.
inline constexpr std::string_view kWorkspaceGraphsNotConfigured =
    "workspace-graph building is not configured in this binary. Embed ombrel-mcp-server and inject "
    "WorkspaceGraphHooks through ServerExtensions::with_workspace_graph. For source-code graphs, use repomill-mcp. "
    "Reading existing .omb graphs with --graph remains available.";

// The host's callbacks. `build` runs without any lock of the graph state and may take long; it
// gives a graph (never null) or fails with a text of its own. `relevant` answers whether a change of an absolute path can
// affect the graph. Both may be called from any thread.
struct WorkspaceGraphHooks {
  std::function<std::expected<WorkspaceBuildResult, std::string>(const WorkspaceBuildRequest&)> build;
  std::function<bool(const std::filesystem::path&, WorkspaceKind)> relevant;
};

}  // namespace ombrel_mcp::tools
