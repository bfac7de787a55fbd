/*
 * Collects pointers to the manifest's bundled-tool entries, runs them through a series of checks
 * and then rewrites the router in one pass. The checks build on one another: the fixed-route check
 * sees the full list, the next one drops or refuses entries without a route, and the collision
 * check and the rewrite rely on the list it leaves. The entries and the names held as views point
 * into the manifest, which must stay unchanged throughout.
 */
#include "ombrel_mcp/boot/bundled_overrides.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "ombrel_mcp/recipe_queries/routes.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace ombrel_mcp::boot {
namespace {

using common::text::debug_quoted;
using vireo::server::manifest::BundledOverride;
using vireo::server::server::ToolRoute;
using vireo::server::server::ToolRouter;
using OverrideCheck = std::expected<void, std::string>;

constexpr std::string_view kOverridesLogTarget = "ombrel_mcp::bundled_overrides";

bool is_fixed_recipe_route(std::string_view name) {
  return std::ranges::find(recipe_queries::kRecipeRoutes, name) != std::end(recipe_queries::kRecipeRoutes);
}

// Without a rename the old name is the exposed one. The result refers into the entry, so views
// made from it last as long as the manifest does.
const std::string& exposed_name(const BundledOverride& entry) { return entry.rename ? *entry.rename : entry.bundled; }

std::vector<const BundledOverride*> override_entries(const vireo::server::manifest::Manifest& manifest) {
  std::vector<const BundledOverride*> entries;
  for (const auto& spec : manifest.tools) {
    if (const auto* entry = std::get_if<BundledOverride>(&spec)) entries.push_back(entry);
  }
  return entries;
}

// Runs before entries without a route are dropped, so hiding or renaming a fixed route is refused
// even if that route is not registered. An entry that only changes its description passes.
OverrideCheck check_fixed_routes(const std::vector<const BundledOverride*>& entries) {
  for (const auto* entry : entries) {
    if (is_fixed_recipe_route(entry->bundled) && (entry->hidden || entry->rename)) {
      return std::unexpected(
          fmt::format("fixed Cypher recipe route {} cannot be hidden or renamed", debug_quoted(entry->bundled)));
    }
    if (entry->rename && is_fixed_recipe_route(*entry->rename) && *entry->rename != entry->bundled) {
      return std::unexpected(
          fmt::format("manifest bundled-tool route {} cannot be renamed onto fixed Cypher recipe route {}",
                      debug_quoted(entry->bundled), debug_quoted(*entry->rename)));
    }
  }
  return {};
}

// The entries whose route is registered; an override of the absent repo_management is dropped.
std::expected<std::vector<const BundledOverride*>, std::string> entries_with_targets(
    const ToolRouter& router, const std::vector<const BundledOverride*>& entries) {
  std::vector<const BundledOverride*> kept;
  for (const auto* entry : entries) {
    // apply_entries dereferences the result of this lookup without a test, so only names found
    // here may be kept.
    if (router.find(entry->bundled) != nullptr) {
      kept.push_back(entry);
    } else if (entry->bundled == "repo_management") {
      vireo::log::warn(kOverridesLogTarget,
                       "manifest bundled-tool override targets `repo_management`, which is not registered in this "
                       "mode (github workspaces only) \u2014 override ignored");
    } else {
      return std::unexpected(
          fmt::format("manifest bundled-tool override targets unknown route {}", debug_quoted(entry->bundled)));
    }
  }
  return kept;
}

// Once an entry renames a route, a later entry for its old name would no longer find it.
OverrideCheck check_no_override_after_rename(const std::vector<const BundledOverride*>& entries) {
  std::unordered_map<std::string_view, std::string_view> renamed;  // old name -> exposed name
  for (const auto* entry : entries) {
    if (const auto earlier = renamed.find(entry->bundled); earlier != renamed.end()) {
      return std::unexpected(fmt::format("manifest bundled-tool route {} is overridden again after being renamed to {}",
                                         debug_quoted(entry->bundled), debug_quoted(earlier->second)));
    }
    // A rename to the same name is not recorded, since the old name still finds the route;
    // repeated entries that only redescribe or hide a route pass too.
    if (exposed_name(*entry) != entry->bundled) renamed.emplace(entry->bundled, exposed_name(*entry));
  }
  return {};
}

// Compares the final names of the routes instead of judging entry by entry. Swapping a and b
// passes, because the result is again one b and one a; renaming a to b while b keeps its name
// fails, as both would claim b.
OverrideCheck check_rename_collisions(const ToolRouter& router, const std::vector<const BundledOverride*>& entries) {
  std::unordered_map<std::string_view, std::string_view> exposed;  // route name -> exposed name
  // A route may have several entries, but only its last can give it a different name, so the last
  // one's name is the final one.
  for (const auto* entry : entries) exposed.insert_or_assign(entry->bundled, exposed_name(*entry));
  std::unordered_map<std::string, std::string> exposing;  // exposed name -> the route recorded for it
  for (const auto& route : router.route_names()) {
    const auto mapped = exposed.find(route);
    std::string name(mapped != exposed.end() ? mapped->second : std::string_view(route));
    if (const auto [first, inserted] = exposing.try_emplace(name, route); !inserted) {
      return std::unexpected(fmt::format("manifest bundled-tool rename {} conflicts between routes {} and {}",
                                         debug_quoted(name), debug_quoted(first->second), debug_quoted(route)));
    }
  }
  return {};
}

// A route taken out of the router while its overrides apply.
struct TakenRoute {
  ToolRoute route;
  bool disabled = false;
};

// Takes every overridden route out before any is added back, so that a route renamed onto the
// old name of another renamed route does not replace it.
void apply_entries(ToolRouter& router, const std::vector<const BundledOverride*>& entries) {
  std::map<std::string, TakenRoute> taken;  // old name -> route
  std::vector<std::string> order;           // old names, first override first
  for (const auto* entry : entries) {
    if (taken.contains(entry->bundled)) continue;
    // The route is copied and its disabled state read before the removal below, after which the
    // router could no longer supply them.
    taken.emplace(entry->bundled, TakenRoute{*router.find(entry->bundled), router.is_disabled(entry->bundled)});
    router.remove_route(entry->bundled);
    order.push_back(entry->bundled);
  }
  // A later description replaces an earlier one, while hiding adds up: a route hidden by one
  // entry, or disabled beforehand, stays disabled.
  for (const auto* entry : entries) {
    auto& held = taken.at(entry->bundled);
    held.route.tool.name = exposed_name(*entry);
    if (entry->description) held.route.tool.description = *entry->description;
    held.disabled = held.disabled || entry->hidden;
  }
  // Walks `order` because the map is sorted by name and would add the routes back in that order
  // instead.
  for (const auto& name : order) {
    auto& held = taken.at(name);
    // The name is copied first because the move may leave the held one empty, and disabling needs
    // the new name.
    const std::string exposed = held.route.tool.name;
    router.add_route(std::move(held.route));
    if (held.disabled) router.disable_route(exposed);
  }
}

}  // namespace

std::expected<void, std::string> apply_bundled_tool_overrides(vireo::server::server::McpServer& server,
                                                              const vireo::server::manifest::Manifest& manifest) {
  const auto entries = override_entries(manifest);
  if (entries.empty()) return {};
  ToolRouter& router = server.tools();
  if (auto fixed = check_fixed_routes(entries); !fixed) return fixed;
  auto kept = entries_with_targets(router, entries);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (auto again = check_no_override_after_rename(*kept); !again) return again;
  if (auto collisions = check_rename_collisions(router, *kept); !collisions) return collisions;
  apply_entries(router, *kept);
  return {};
}

}  // namespace ombrel_mcp::boot
