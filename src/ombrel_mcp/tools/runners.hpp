#pragma once
// The two ways graph tools run Cypher: on the active graph the caller already holds, with its
// identity footer, and as a stored query that takes the graph's lock itself.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "ombrel/param/json_conversion.hpp"
#include "ombrel_mcp/csv_http/state.hpp"
#include "ombrel_mcp/tools/cypher_exec.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace ombrel_mcp::tools {

// A tool's answer: the result text, or the error text sent flagged as an error.
using ToolText = std::expected<std::string, std::string>;

// The options of a tool's run: `timeout_ms`, with the state's value codecs and parallel flag.
CypherRunOptions run_options(const GraphState& state, std::optional<std::uint64_t> timeout_ms);
// The side server's state; not configured when `csv` is null.
const csv_http::CsvHttpState& csv_state_of(const csv_http::CsvHttpStateRef& csv);

// Runs `query` on `active` and renders it, followed by the graph's identity footer (its age
// measured at `now`); a failure is its error text behind the "Cypher " rule. Takes no lock: the
// caller holds the slot's lock for the whole call.
ToolText run_cypher_tool(const ActiveGraph& active, std::string_view query, const ombrel::param::QueryValueMap& params,
                         const CypherRunOptions& options, const csv_http::CsvHttpState& csv_state, TimePoint now);

// Runs a stored query for a tool: brings the served graph up to date, runs `query` under the
// slot's read lock with the state's codecs and parallel flag and the default deadline, then
// renders it after the lock is released. No footer. Without an active graph, the no-active-graph
// text unprefixed; other failures behind the "Cypher " rule. `csv` may be null: not configured.
ToolText run_cypher_template(const GraphState& state, std::string_view query,
                             const ombrel::param::QueryValueMap& params, const csv_http::CsvHttpStateRef& csv);
// The same over the tool's JSON `params` object (may be null: none), converted first; a
// conversion failure is its own text, unprefixed.
ToolText run_cypher_template(const GraphState& state, std::string_view query, const common::json::Value* params,
                             const csv_http::CsvHttpStateRef& csv);

}  // namespace ombrel_mcp::tools
