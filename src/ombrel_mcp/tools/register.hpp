#pragma once
// Putting the graph tools on the MCP server, once, at boot.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrel_mcp/csv_http/state.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace vireo::server::server {
class McpServer;
}

namespace ombrel_mcp::tools {

// The boot's registration options.
struct Builtins {
  std::optional<std::vector<std::string>> pinned_write_scope{};  // node types writes may touch
  std::optional<std::filesystem::path> temp_dir{};              // where FORMAT CSV exports go
  bool save_graph = false;                                      // register save_graph
  bool writable = false;                                        // the server is write-enabled
  bool temp_cleanup = false;
};

// What graph_overview shows beside the graph.
struct OverviewExtras {
  std::optional<std::pair<std::size_t, std::size_t>> recipe_counts;  // recipes, recipe queries
  std::optional<std::string> overview_prefix;
};

// Adds the graph tools to `server` in their fixed order, each handler with its own clone of
// `state`: cypher_query (write-enabled on a `writable` server), whose query parameters are then
// re-read exactly from the request line, graph_overview, save_graph when the builtins ask for it,
// and on a `writable` server load_graph, create_graph and save_graph_as.
// Call before serving.
void register_graph_tools(vireo::server::server::McpServer& server, const GraphState& state, const Builtins& builtins,
                          OverviewExtras overview, csv_http::CsvHttpStateRef csv);

}  // namespace ombrel_mcp::tools
