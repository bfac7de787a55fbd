/*
 * Narrows the server's tool router to an allow-list in two phases: first it checks and collects
 * without changing anything, then it disables the collected routes and logs the outcome. The
 * recipe check is the one step that can fail, and it runs before the first route is disabled, so a
 * refusal leaves the router as it was.
 */
#include "ombrel_mcp/boot/tools_allow.hpp"

#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text/debug_text.hpp"
#include "ombrel_mcp/recipe_queries/routes.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace ombrel_mcp::boot {
namespace {

using vireo::server::server::ToolRouter;

constexpr std::string_view kAllowLogTarget = "ombrel_mcp::tools_allow";

// Refuses only a recipe route that is registered and not listed. One the router does not know
// passes, since there is nothing to hide.
std::expected<void, std::string> check_recipe_routes_allowed(const ToolRouter& router,
                                                             const std::unordered_set<std::string_view>& allowed) {
  for (const auto route : recipe_queries::kRecipeRoutes) {
    if (router.find(route) != nullptr && !allowed.contains(route)) {
      return std::unexpected(fmt::format(
          "extensions.tools_allow omits fixed Cypher recipe route {}: a configured recipe catalog cannot be hidden "
          "\u2014 add it to the list, or drop extensions.cypher_recipes",
          common::text::debug_quoted(route)));
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> apply_tool_allowlist(vireo::server::server::McpServer& server,
                                                      std::span<const std::string> allowed, bool recipes) {
  ToolRouter& router = server.tools();
  // The views point into the strings of `allowed`, which must stay unchanged for the whole call.
  const std::unordered_set<std::string_view> allowed_names(allowed.begin(), allowed.end());
  if (recipes) {
    if (auto checked = check_recipe_routes_allowed(router, allowed_names); !checked) return checked;
  }
  std::vector<std::string> hidden;
  // An empty `allowed` puts every route name here, so all of them are disabled.
  for (auto& name : router.route_names()) {
    if (!allowed_names.contains(name)) hidden.push_back(std::move(name));
  }
  std::vector<std::string_view> unregistered;
  // Walks the list and not the set, so names keep their declared order and a repeated unknown name
  // is reported twice.
  for (const auto& name : allowed) {
    if (router.find(name) == nullptr) unregistered.push_back(name);
  }
  for (const auto& name : hidden) router.disable_route(name);
  // The allowed count is the raw list length: for a, a, b it logs 3.
  vireo::log::info(kAllowLogTarget, "extensions.tools_allow applied",
                   {{"allowed", std::to_string(allowed.size())}, {"disabled", std::to_string(hidden.size())}});
  if (!unregistered.empty()) {
    vireo::log::debug(kAllowLogTarget, "extensions.tools_allow names routes that are not registered in this boot",
                      {{"names", fmt::format("{}", fmt::join(unregistered, ", "))}});
  }
  return {};
}

}  // namespace ombrel_mcp::boot
