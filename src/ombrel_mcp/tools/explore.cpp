/*
 * Answers an explore call in two phases: matching entities are found while the active graph is
 * held under its read lock, then the report is rendered from those findings with source files read
 * after the lock is gone. Arguments arrive as raw JSON, and one that yields no value leaves the
 * engine's own default in place. The graph is brought up to date between argument checking and the
 * search. A separate check can disable the route once it is known that the graph has no code node
 * types.
 */
#include "ombrel_mcp/tools/explore.hpp"

#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/server/source/read_source.hpp"

namespace ombrel_mcp::tools {
namespace {

using common::json::Value;
namespace explore = ombrel::graph::explore;

constexpr std::string_view kExploreDescription =
    "One-call codebase exploration. Lexically ranks Function / Class / Interface nodes against `query`, takes the "
    "top entries, 2-hop traverses CALLS / USES_TYPE / HAS_METHOD / DEFINES / REFERENCES_FN, and returns a markdown "
    "report with entry points, a relationship map, and grouped source slices. Designed to replace chains of grep + "
    "read calls when answering 'how does X work' over a code graph.";

// Starts from the engine's defaults and replaces a field only when its reader yields a value. A
// reader that yields 0 for `max_depth` therefore sets 0, while one that yields nothing keeps the
// default.
explore::ExploreOptions explore_options(const std::optional<Value>& arguments) {
  explore::ExploreOptions options;
  options.max_entities = count_argument(arguments, "max_entities").value_or(options.max_entities);
  options.max_depth = count_argument(arguments, "max_depth").value_or(options.max_depth);
  options.include_source = flag_argument(arguments, "include_source").value_or(options.include_source);
  return options;
}

}  // namespace

explore::SourceLocator confined_source_locator(std::vector<std::string> roots) {
  // The closure owns the root list, so the locator stays usable after the caller's vector is gone.
  return [roots = std::move(roots)](std::string_view file_path) -> std::optional<std::string> {
    auto text = vireo::server::source::read_under_roots(std::string(file_path), roots);
    // The reason for a failed read is dropped here: the renderer learns only that this path has no
    // text.
    if (!text) return std::nullopt;
    return std::move(*text);
  };
}

std::string handle_explore(const GraphState& state, const SourceRoots& roots, const std::optional<Value>& arguments) {
  const auto query = string_argument(arguments, "query");
  // Checked before the refresh, so a call without a query never triggers a re-read or a workspace
  // rebuild.
  if (!query) return "explore: missing required argument `query`.";
  const explore::ExploreOptions options = explore_options(arguments);
  std::vector<std::string> current = current_source_roots(roots);
  // Has to come before the read below: a refresh may replace the active graph, which cannot be
  // done while this call holds the slot's read lock.
  ensure_graph_fresh(state);
  const auto findings =
      state.active().read([&](const std::optional<ActiveGraph>& active) -> std::optional<explore::Findings> {
        // An empty optional means no active graph. A search that matches nothing still returns
        // Findings and goes on to the renderer.
        if (!active) return std::nullopt;
        return explore::find_entities(*active->graph.graph, *query, options);
      });
  if (!findings) {
    return "explore: no graph is currently active. Load a graph with `cypher_query` or build one first.";
  }
  return explore::render_report(*findings, options, confined_source_locator(std::move(current)));
}

void register_explore(vireo::server::server::McpServer& server, const GraphState& state, SourceRoots roots) {
  // The defaults quoted in these texts are prose only. The values in force come from
  // ExploreOptions, so a change there must be repeated here.
  const Value schema = object_schema({
      {"query", "string", false,
       "Free-text topic. Matched against Function/Class names, signatures, and docstrings — exact name matches rank "
       "highest. Pass a symbol or a short phrase, not a sentence."},
      {"max_entities", "integer", true, "Top N entry points after lexical ranking. Default 10.", 1},
      {"max_depth", "integer", true, "Hops for the neighborhood traversal. Default 2.", 0},
      {"include_source", "boolean", true,
       "Whether to include grouped source slices for the entry points. Default true."},
  });
  add_text_route(server, "explore", kExploreDescription, schema,
                 [state, roots = std::move(roots)](const std::optional<Value>& arguments) {
                   return handle_explore(state, roots, arguments);
                 });
}

bool has_code_types(const GraphState& state) {
  return state.active().read([](const std::optional<ActiveGraph>& active) {
    return active && (active->graph.graph->has_node_type("Function") || active->graph.graph->has_node_type("Class"));
  });
}

void disable_code_tools_without_code(vireo::server::server::McpServer& server, const GraphState& state) {
  // Without an active graph the test is false too, so both routes are disabled. Nothing here
  // enables them again if a graph with code becomes active later.
  if (has_code_types(state)) return;
  server.tools().disable_route("explore");
  server.tools().disable_route("read_code_source");
}

}  // namespace ombrel_mcp::tools
