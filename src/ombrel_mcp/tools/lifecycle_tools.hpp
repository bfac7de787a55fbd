#pragma once
// The tools that replace the served graph: reload_graph, offered in single-graph serving mode,
// and load_graph and create_graph, offered on write-enabled servers.
#include "ombrel_mcp/tools/args.hpp"
#include "ombrel_mcp/tools/runners.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace vireo::server::server {
class McpServer;
}

namespace ombrel_mcp::tools {

// Opens the graph file or disk graph directory `args.path` and serves it in place of the active
// graph. Refused while the server holds unsaved changes; a failed open leaves the graph active.
ToolText handle_load_graph(const GraphState& state, const LoadGraphArgs& args);

// Creates an empty graph bound to `args.path`, in the storage `args.storage` asks for (memory
// when absent), and serves it in place of the active graph. Refused while the server holds
// unsaved changes, and when something already stands at the path.
ToolText handle_create_graph(const GraphState& state, const CreateGraphArgs& args);

// Re-reads the active graph's bound path and installs it. Refused while the server holds
// unsaved changes, unless the caller discards them first. A failed re-read leaves the graph
// active and answers with the failure.
ToolText handle_reload_graph(const GraphState& state, const ReloadGraphArgs& args);

// Adds reload_graph, with its own clone of `state`. Only the single-graph boot calls it.
void register_graph_mode_tools(vireo::server::server::McpServer& server, const GraphState& state);

// Adds load_graph, create_graph and save_graph_as, in that order, each with its own clone of
// `state`. Only a write-enabled server has them.
void register_graph_lifecycle_tools(vireo::server::server::McpServer& server, const GraphState& state);

}  // namespace ombrel_mcp::tools
