#pragma once
// The operator's stored queries: one MCP tool per Cypher entry of the manifest's `tools`.
#include <functional>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"
#include "ombrel_mcp/csv_http/state.hpp"
#include "ombrel_mcp/tools/runners.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/server/manifest/sections.hpp"

namespace vireo::server::server {
class McpServer;
}

namespace ombrel_mcp {

// Runs a stored query with a call's argument object as its parameters.
using CypherRunner = std::function<tools::ToolText(std::string_view query, const common::json::Value& arguments)>;

// The runner every manifest Cypher tool shares: run_cypher_template over `state` and `csv`, its
// outcome unchanged. Thread-safe.
CypherRunner make_runner(tools::GraphState state, csv_http::CsvHttpStateRef csv);

// Adds a route per Cypher entry of `specs`, in order, replacing a route of the same name, each
// with its numbers re-read exactly from the request line; logs how many when there was any. A
// call runs the entry's query with the call's arguments, answered without footer. Call before
// serving.
void register_cypher_tools(vireo::server::server::McpServer& server,
                           const std::vector<vireo::server::manifest::ToolSpec>& specs, tools::GraphState state,
                           csv_http::CsvHttpStateRef csv);

}  // namespace ombrel_mcp
