#pragma once
// Writing the served graph back to the path it was opened from, or to a path of the agent's.
#include "ombrel_mcp/tools/args.hpp"
#include "ombrel_mcp/tools/runners.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace ombrel_mcp::tools {

// Writes the active graph to its bound path when it has unsaved changes or configuration the
// file lacks (or, on a `writable` server, when forced), under the slot's write lock; otherwise
// reports that nothing was saved and leaves the file alone.
ToolText handle_save_graph(const GraphState& state, bool writable, const SaveGraphArgs& args);

// Writes the active graph to `args.path`, always, under the slot's write lock, and on success
// makes that path the one save_graph writes and the footer shows. A refused write leaves the
// bound path and the write ownership as they were.
ToolText handle_save_graph_as(const GraphState& state, const SaveGraphAsArgs& args);

}  // namespace ombrel_mcp::tools
