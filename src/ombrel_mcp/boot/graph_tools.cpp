#include "ombrel_mcp/boot/graph_tools.hpp"

#include <utility>

#include "vireo/server/manifest/manifest.hpp"

namespace ombrel_mcp::boot {

void register_ombrel_tools(vireo::server::server::McpServer& server, const tools::GraphState& state,
                           const vireo::server::manifest::Manifest* manifest, const tools::Builtins& builtins,
                           RecipeCounts recipe_counts, csv_http::CsvHttpStateRef csv,
                           const vireo::server::server::SourceRootsProvider& /*source_roots*/) {
  tools::OverviewExtras overview{std::move(recipe_counts), std::nullopt};
  if (manifest != nullptr) overview.overview_prefix = manifest->overview_prefix;
  tools::register_graph_tools(server, state, builtins, std::move(overview), std::move(csv));
}

}  // namespace ombrel_mcp::boot
