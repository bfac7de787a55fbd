/*
 * Turns each Cypher entry of the manifest into a tool route whose handler runs the stored query
 * with the call's arguments. All routes share one runner, which holds the graph state and the CSV
 * state, so a handler adds only its own query text. Registration builds the runner first, then
 * adds and protects the routes one by one.
 */
#include "ombrel_mcp/cypher_tools.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/json/schema.hpp"
#include "ombrel_mcp/transport/query_routes.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace ombrel_mcp {
namespace {

using common::json::Value;
using vireo::server::manifest::CypherTool;
using vireo::server::server::CallToolResult;
using vireo::server::server::ToolCallContext;
using vireo::server::server::ToolRoute;

constexpr std::string_view kCypherToolsTarget = "ombrel_mcp::cypher_tools";

// The advertised arguments: the entry's `parameters` as written, else an open object. MCP
// clients refuse a whole tool listing when one input schema names no type, so a mapping
// without "type" is given "type": "object" (the arguments are always an object).
Value input_schema(const CypherTool& entry) {
  // An entry that has a "type" is advertised untouched, whatever that type says; only a missing
  // one is filled in.
  if (!entry.parameters) return Value::object({{"properties", Value::object()}, {"type", Value::string("object")}});
  if (entry.parameters->find("type") != nullptr) return *entry.parameters;
  return common::json::with_keyword(*entry.parameters, "type", Value::string("object"));
}

// The handler holds its own reference to the runner, so the runner lives as long as any route that
// uses it.
ToolRoute cypher_route(const CypherTool& entry, std::shared_ptr<const CypherRunner> runner) {
  vireo::server::server::Tool tool;
  tool.name = entry.name;
  tool.description = entry.description;
  tool.input_schema = std::make_shared<const Value>(input_schema(entry));
  auto handler = [query = entry.cypher, runner = std::move(runner)](const ToolCallContext& ctx) {
    // Stands in when a call carries no arguments, so the runner gets an object in either case. It
    // is const and built once, so concurrent calls can share it.
    static const Value kNoArguments = Value::object();
    tools::ToolText answer = (*runner)(query, ctx.arguments ? *ctx.arguments : kNoArguments);
    const bool failed = !answer.has_value();
    // A failed query is still a value here: its message becomes the result's text with the failure
    // flag set, and the handler never returns an ErrorObject.
    return std::expected<CallToolResult, vireo::protocol::ErrorObject>(
        CallToolResult::text(failed ? std::move(answer.error()) : std::move(*answer), failed));
  };
  return ToolRoute{std::move(tool), std::move(handler)};
}

}  // namespace

CypherRunner make_runner(tools::GraphState state, csv_http::CsvHttpStateRef csv) {
  return [state = std::move(state), csv = std::move(csv)](std::string_view query, const Value& arguments) {
    return tools::run_cypher_template(state, query, &arguments, csv);
  };
}

void register_cypher_tools(vireo::server::server::McpServer& server,
                           const std::vector<vireo::server::manifest::ToolSpec>& specs, tools::GraphState state,
                           csv_http::CsvHttpStateRef csv) {
  const auto runner = std::make_shared<const CypherRunner>(make_runner(std::move(state), std::move(csv)));
  std::size_t count = 0;
  for (const auto& spec : specs) {
    const auto* entry = std::get_if<CypherTool>(&spec);
    if (entry == nullptr) continue;
    server.tools().add_route(cypher_route(*entry, runner));
    // Names the route just added, and the two argument names under which a query's parameters are
    // looked for.
    transport::protect_query_route(server, entry->name, {"params", "arguments"});
    // Counts entries, not distinct names: two entries of one name add 2, though the later route
    // replaces the earlier.
    ++count;
  }
  if (count == 0) return;
  vireo::log::info(kCypherToolsTarget, "manifest cypher tools registered", {{"count", std::to_string(count)}});
}

}  // namespace ombrel_mcp
