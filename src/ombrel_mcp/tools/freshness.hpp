#pragma once
// Keeping the served graph in step with its file: before a graph tool touches the active graph,
// a file changed on disk is re-read (unless this server holds unsaved changes), or, in the
// workspace modes, a due workspace rebuild runs.
#include <filesystem>
#include <optional>
#include <string_view>

#include "ombrel/graph/io/graph_file_identity.hpp"
#include "ombrel_mcp/tools/seam.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace ombrel_mcp::tools {

// Re-reads the served file when its identity changed, or runs the workspace rebuild in the
// workspace modes. Never fails: problems are recorded in the reload status and logged, and the
// loaded graph stays served. Call without holding the slot's lock.
void ensure_graph_fresh(const GraphState& state);

// The workspace branch of ensure_graph_fresh: waits for the rebuild gate, then runs the pending
// workspace rebuild when it is ready (rebuild.hpp).
void ensure_workspace_graph_fresh(const GraphState& state);

// The active graph's freshness path, the identity it is expected to have (the write
// ownership's, else the opening's) and whether it has unsaved changes; none without an active
// graph, a freshness path or an expected identity. Taken under the slot's read lock.
struct FreshnessProbe {
  std::filesystem::path path;
  ombrel::graph::io::GraphFileIdentity identity;
  bool dirty = false;
};
std::optional<FreshnessProbe> freshness_probe(const GraphState& state);

// The identity of what stands at `path`; none, logged at debug level, when it cannot be taken.
std::optional<ombrel::graph::io::GraphFileIdentity> capture_served_identity(const std::filesystem::path& path);

// Whether a re-read of `observed` may be tried: always when no failure is recorded; never for
// the identity that failed; otherwise once 5 whole seconds have passed since the failure.
bool reload_is_due(const GraphState& state, const ombrel::graph::io::GraphFileIdentity& observed);

// Records a failed re-read of `observed` (its text, now) and logs it.
void record_graph_reload_failure(const GraphState& state, std::string_view error,
                                 const ombrel::graph::io::GraphFileIdentity& observed);

// Test seam: every capture_served_identity runs it with the path first.
PathSeam& served_identity_seam();

}  // namespace ombrel_mcp::tools
