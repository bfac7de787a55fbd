#pragma once
// Writing the served graph back to the path it was opened from.
#include "ombrel_mcp/tools/args.hpp"
#include "ombrel_mcp/tools/runners.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace ombrel_mcp::tools {

// Writes the active graph to its bound path when it has unsaved changes or configuration the
// file lacks (or, on a `writable` server, when forced), under the slot's write lock; otherwise
// reports that nothing was saved and leaves the file alone.
ToolText handle_save_graph(const GraphState& state, bool writable, const SaveGraphArgs& args);

}  // namespace ombrel_mcp::tools
