#pragma once
// Putting the graph tools of the graph MCP server on its router at boot.
#include <cstddef>
#include <optional>
#include <utility>

#include "ombrel_mcp/csv_http/state.hpp"
#include "ombrel_mcp/tools/register.hpp"
#include "vireo/server/server/server_options.hpp"

namespace vireo::server::server {
class McpServer;
}

namespace ombrel_mcp::boot {

// The recipes and recipe queries of the manifest's catalog; present only with a recipe.
using RecipeCounts = std::optional<std::pair<std::size_t, std::size_t>>;

// Adds the graph tools, the same in every serving mode, each handler with its own clone of
// `state`: the core graph tools with `builtins`, `recipe_counts`, the `overview_prefix` of
// `manifest` (may be null) and `csv`. `source_roots` (may be empty) is what the code tools read.
// Never fails. Call before serving.
void register_ombrel_tools(vireo::server::server::McpServer& server, const tools::GraphState& state,
                           const vireo::server::manifest::Manifest* manifest, const tools::Builtins& builtins,
                           RecipeCounts recipe_counts, csv_http::CsvHttpStateRef csv,
                           const vireo::server::server::SourceRootsProvider& source_roots);

}  // namespace ombrel_mcp::boot
