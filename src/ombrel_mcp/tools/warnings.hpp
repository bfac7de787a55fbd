#pragma once
// The warning paragraph a graph tool appends to its result when the graph in service is known
// to be stale, and the "Graph ready" paragraph that introduces a newly built graph.
#include <optional>
#include <string>

#include "ombrel_mcp/tools/state.hpp"

namespace ombrel_mcp::tools {

// `text`, followed by "\n\n" and one warning when one applies, first match wins: a failed
// workspace rebuild of the graph in service, a failed re-read of the served file (a newer
// container version named, or the failure itself), a served file that changed under unsaved
// changes. Takes the slot's, the rebuild status's and the reload status's read locks one after
// another, never together with the reload status's; call without holding any of them.
std::string with_rebuild_warning(const GraphState& state, std::string text);

// "Graph ready: {n} nodes ({top four types}) · {m} edges. · [root {path} · ]built {age} ago…"
// with the tools to start with and, for a graph of revisions, how to scope queries to them; the
// age measured at `now`. None for a graph without nodes. Takes no lock: the caller holds the
// slot's lock or the graph alone.
std::optional<std::string> activation_summary_for_active(const ActiveGraph& active, TimePoint now);

}  // namespace ombrel_mcp::tools
