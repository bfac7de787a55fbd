/*
 * Fills the overview extras from the recipe counts and the manifest, then registers the core graph
 * tools, the source reader and the explore tool on one server.
 */
#include "ombrel_mcp/boot/graph_tools.hpp"

#include <utility>

#include "ombrel_mcp/tools/code_source.hpp"
#include "ombrel_mcp/tools/explore.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace ombrel_mcp::boot {

void register_ombrel_tools(vireo::server::server::McpServer& server, const tools::GraphState& state,
                           const vireo::server::manifest::Manifest* manifest, const tools::Builtins& builtins,
                           RecipeCounts recipe_counts, csv_http::CsvHttpStateRef csv,
                           const vireo::server::server::SourceRootsProvider& source_roots) {
  // The prefix starts absent, so a null manifest leaves it that way.
  tools::OverviewExtras overview{std::move(recipe_counts), std::nullopt};
  if (manifest != nullptr) overview.overview_prefix = manifest->overview_prefix;
  // Moves the extras and the CSV state away; the two registrations below need neither.
  tools::register_graph_tools(server, state, builtins, std::move(overview), std::move(csv));
  tools::register_read_code_source(server, state, source_roots);
  tools::register_explore(server, state, source_roots);
}

}  // namespace ombrel_mcp::boot
