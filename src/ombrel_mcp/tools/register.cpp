/*
 * Puts the graph tools on the MCP server at boot, binding each route to its handler together with
 * the state that the handler needs. A writable server and a read-only one offer the same
 * cypher_query name with different argument types, descriptions and handlers. What a handler uses
 * from the builtins is copied into its lambda at registration, so the caller's options need not
 * outlive the call.
 */
#include "ombrel_mcp/tools/register.hpp"

#include <variant>

#include "ombrel_mcp/tools/args.hpp"
#include "ombrel_mcp/tools/cypher_query.hpp"
#include "ombrel_mcp/tools/graph_overview.hpp"
#include "ombrel_mcp/tools/lifecycle_tools.hpp"
#include "ombrel_mcp/tools/save_tools.hpp"
#include "ombrel_mcp/transport/query_routes.hpp"
#include "vireo/tooling/typed_tool.hpp"

namespace ombrel_mcp::tools {
namespace {

using vireo::server::server::McpServer;

// cypher_query's description: the write-enabled one, or the read-only one with the side
// server's sentence; then the pinned write scope when the operator gave one.
std::string cypher_query_description(const Builtins& builtins, const csv_http::CsvHttpStateRef& csv) {
  // False for a null `csv` as well as for a state other than Serving; only the read-only
  // description depends on it.
  const bool served = csv && std::holds_alternative<csv_http::Serving>(*csv);
  std::string description =
      builtins.writable ? std::string(kCypherDescriptionWritable) : read_cypher_description(served);
  if (builtins.pinned_write_scope) description = with_pinned_scope(description, *builtins.pinned_write_scope);
  return description;
}

}  // namespace

void register_graph_tools(McpServer& server, const GraphState& state, const Builtins& builtins,
                          OverviewExtras overview, csv_http::CsvHttpStateRef csv) {
  if (builtins.writable) {
    server.register_typed_route<CypherArgs>(
        "cypher_query", cypher_query_description(builtins, csv),
        [state, csv, pinned = builtins.pinned_write_scope](const CypherArgs& args) {
          return handle_cypher(state, csv, pinned, args);
        });
  } else {
    server.register_typed_route<ReadCypherArgs>(
        "cypher_query", cypher_query_description(builtins, csv),
        [state, csv](const ReadCypherArgs& args) { return handle_read_cypher(state, csv, args); });
  }
  // The path leads through the request's own params and its arguments to the tool's params, so the
  // two equal names stand for different levels.
  transport::protect_query_route(server, "cypher_query", {"params", "arguments", "params"});
  server.register_typed_route<OverviewArgs>(
      "graph_overview", kGraphOverviewDescription,
      [state, config = OverviewConfig{std::move(overview), builtins.temp_dir, builtins.temp_cleanup}](
          const OverviewArgs& args) { return handle_graph_overview(state, config, args); });
  // Independent of `writable`: a read-only server with save_graph set gets cypher_query,
  // graph_overview and save_graph. The handler receives the flag because it refuses force there.
  if (builtins.save_graph) {
    server.register_typed_route<SaveGraphArgs>(
        "save_graph", builtins.writable ? kSaveGraphDescriptionWritable : kSaveGraphDescriptionReadOnly,
        [state, writable = builtins.writable](const SaveGraphArgs& args) {
          return handle_save_graph(state, writable, args);
        });
  }
  if (builtins.writable) register_graph_lifecycle_tools(server, state);
}

}  // namespace ombrel_mcp::tools
