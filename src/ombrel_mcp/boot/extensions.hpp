#pragma once
// The graph server's own settings from the first group of the manifest's `extensions` keys:
// the recipe catalog, the retired graph_watch, the tool allow-list, the write opt-in, the write
// scope and parallel reads. Read once at boot; fixed while serving.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrel_mcp/boot/boot_error.hpp"
#include "ombrel_mcp/boot/cli.hpp"

namespace vireo::server::manifest {
struct Manifest;
}
namespace ombrel_mcp::recipe_queries {
struct RecipeCatalog;  // held through a shared pointer only
}

namespace ombrel_mcp::boot {

// What the first group of `extensions` keys decides for the boot.
struct ExtensionSettings {
  std::shared_ptr<const recipe_queries::RecipeCatalog> catalog;  // never null; may be empty
  // (recipes, queries of all recipes); present only when the catalog holds a recipe.
  std::optional<std::pair<std::size_t, std::size_t>> recipe_counts;
  std::optional<std::vector<std::string>> tools_allow;  // in manifest order, duplicates kept
  bool mutations_enabled = false;
  std::optional<std::vector<std::string>> write_scope;  // the effective scope; may be empty
  bool parallel = false;
};

// Reads the settings from `manifest`'s extensions (may be null: every key absent) and `cli`,
// logging its warnings and notes; `force_read_only` keeps writes off whatever is asked. Fails
// on the first key of the wrong form with its message (the recipe catalog's inside the context
// "extensions.cypher_recipes parse failed"). Reads OMBREL_QUERY_THREADS when parallel is on.
[[nodiscard]] std::expected<ExtensionSettings, BootError> read_first_extensions(
    const vireo::server::manifest::Manifest* manifest, const Cli& cli, bool force_read_only);

}  // namespace ombrel_mcp::boot
