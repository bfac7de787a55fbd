#pragma once
// The graph_overview tool: the agent-facing description of the active graph under its identity
// header, framed on a bare call by the operator's prefix and a pointer to the recipe catalog.
#include <filesystem>
#include <optional>
#include <string>

#include "ombrel/graph/introspection/describe/describe.hpp"
#include "ombrel_mcp/tools/args.hpp"
#include "ombrel_mcp/tools/register.hpp"
#include "ombrel_mcp/tools/runners.hpp"
#include "ombrel_mcp/tools/seam.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace ombrel_mcp::tools {

// What the handler is given once, at registration.
struct OverviewConfig {
  OverviewExtras extras;
  std::optional<std::filesystem::path> temp_dir;  // the directory FORMAT CSV exports go to
  bool temp_cleanup = false;                      // a bare call empties `temp_dir`
};

// A bare call (no field given) first empties the temporary directory when the config asks for
// it; then the graph is brought up to date and described under the slot's read lock. The no-
// active-graph text and "graph_overview error: {message}" are errors; every answer carries the
// stale-graph warning, and a bare call's is framed by the prefix and the query-catalog line.
ToolText handle_graph_overview(const GraphState& state, const OverviewConfig& config, const OverviewArgs& args);

// The description engine's switch for one selection: absent and false are Off, true and the
// empty list Overview, other lists their names in order.
ombrel::graph::introspection::describe::CypherDetail cypher_detail(const std::optional<DetailSelection>& selection);

// "<active_graph root=… built_at=… age=… file_saved=… load=… state=… revs=…/>\n", the age
// measured at `now`; root, file_saved and revs only when the graph has them.
std::string identity_header(const ActiveGraph& active, TimePoint now);

// Removes every entry of `dir`, leaving `dir` itself; a link is removed, never followed. Every
// failure is only logged at debug level; the count removed is logged at info level.
void wipe_temp_dir(const std::filesystem::path& dir);

// Test seam: every description run calls it first with the options it passes.
Seam<ombrel::graph::introspection::describe::DescribeOptions>& describe_seam();

}  // namespace ombrel_mcp::tools
