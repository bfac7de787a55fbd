#pragma once
// The read-only form of the cypher_query tool.
#include "ombrel_mcp/csv_http/state.hpp"
#include "ombrel_mcp/tools/args.hpp"
#include "ombrel_mcp/tools/runners.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace ombrel_mcp::tools {

// Brings the served graph up to date, converts the parameters, then runs the query under the
// slot's read lock, so read-only queries run side by side. Every answer carries the stale-graph
// warning when one applies; the no-active-graph and parameter texts are unprefixed.
ToolText handle_read_cypher(const GraphState& state, const csv_http::CsvHttpStateRef& csv, const ReadCypherArgs& args);

}  // namespace ombrel_mcp::tools
