#pragma once
// The warning paragraph a graph tool appends to its result when the graph in service is known
// to be stale.
#include <string>

#include "ombrel_mcp/tools/state.hpp"

namespace ombrel_mcp::tools {

// `text`, followed by "\n\n" and one warning when one applies, first match wins: a failed
// workspace rebuild of the graph in service, a failed re-read of the served file (a newer
// container version named, or the failure itself), a served file that changed under unsaved
// changes. Takes the slot's, the rebuild status's and the reload status's read locks one after
// another, never together with the reload status's; call without holding any of them.
std::string with_rebuild_warning(const GraphState& state, std::string text);

}  // namespace ombrel_mcp::tools
