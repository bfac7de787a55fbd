#pragma once
// The tools that replace the served graph: reload_graph, offered in single-graph serving mode.
#include "ombrel_mcp/tools/args.hpp"
#include "ombrel_mcp/tools/runners.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace vireo::server::server {
class McpServer;
}

namespace ombrel_mcp::tools {

// Re-reads the active graph's bound path and installs it. Refused while the server holds
// unsaved changes, unless the caller discards them first. A failed re-read leaves the graph
// active and answers with the failure.
ToolText handle_reload_graph(const GraphState& state, const ReloadGraphArgs& args);

// Adds reload_graph, with its own clone of `state`. Only the single-graph boot calls it.
void register_graph_mode_tools(vireo::server::server::McpServer& server, const GraphState& state);

}  // namespace ombrel_mcp::tools
