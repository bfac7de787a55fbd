#pragma once
// The cypher_query tool in its two forms: read-only, and write-enabled for hosts that allow
// writes.
#include <optional>
#include <string>
#include <vector>

#include "ombrel_mcp/csv_http/state.hpp"
#include "ombrel_mcp/tools/args.hpp"
#include "ombrel_mcp/tools/runners.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace ombrel_mcp::tools {

// Brings the served graph up to date, converts the parameters, then runs the query under the
// slot's read lock, so read-only queries run side by side. Every answer carries the stale-graph
// warning when one applies; the no-active-graph and parameter texts are unprefixed.
ToolText handle_read_cypher(const GraphState& state, const csv_http::CsvHttpStateRef& csv, const ReadCypherArgs& args);

// As handle_read_cypher, but under the slot's write lock for every call, reads included, and a
// writing statement runs: confined to the write scope that `pinned` (the operator's list, none
// when not pinned) and the call's own leave, on the graph's writer lease (taken at the first
// write, which also checks that the file is still the one loaded), stamped with the call's
// provenance, in memory only. A failed first write gives the lease back and restores the graph
// as it was. Errors other than the no-active-graph and parameter texts carry the "Cypher " prefix.
ToolText handle_cypher(const GraphState& state, const csv_http::CsvHttpStateRef& csv,
                       const std::optional<std::vector<std::string>>& pinned, const CypherArgs& args);

}  // namespace ombrel_mcp::tools
