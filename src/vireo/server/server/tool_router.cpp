/*
 * Stores tool routes by name and answers lookups and listings over them. Disabling is kept in a
 * separate set of names that find() does not consult, so callers that serve a tool must also ask
 * is_disabled(). The pointers handed out refer to the stored routes and last until the route is
 * removed or the router destroyed.
 */
#include "vireo/server/server/tool_router.hpp"

#include <algorithm>
#include <utility>

#include "vireo/log/emit.hpp"
#include "vireo/server/server/log_target.hpp"

namespace vireo::server::server {
namespace {

constexpr std::size_t kMaxToolNameBytes = 128;

// Spelled out as ASCII ranges so that the answer does not depend on the locale, as that of
// std::isalnum does.
bool tool_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

}  // namespace

CallToolResult CallToolResult::text(std::string text, bool is_error) {
  CallToolResult result;
  result.content.push_back(common::json::Value::object(
      {{"type", common::json::Value::string("text")}, {"text", common::json::Value::string(std::move(text))}}));
  result.is_error = is_error;
  return result;
}

// The empty name needs its own test, since all_of holds for an empty range. "read_source" passes
// and "read source" fails on the space.
bool valid_tool_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxToolNameBytes && std::all_of(name.begin(), name.end(), tool_name_char);
}

void ToolRouter::add_route(ToolRoute route) {
  if (!valid_tool_name(route.tool.name)) {
    // Only a warning: the route is added all the same and can be called under this name.
    log::warn(kLogTarget, "tool name does not follow the MCP tool-name format", {{"name", route.tool.name}});
  }
  // Copied out first because the route that owns the name is moved into the map in the same call.
  std::string name = route.tool.name;
  routes_.insert_or_assign(std::move(name), std::move(route));
}

// The name need not be registered yet. The mark outlives remove_route and a later add_route, so a
// route added again under a disabled name stays hidden.
void ToolRouter::disable_route(std::string_view name) { disabled_.emplace(name); }

void ToolRouter::remove_route(std::string_view name) { routes_.erase(std::string(name)); }

const ToolRoute* ToolRouter::find(std::string_view name) const {
  const auto it = routes_.find(std::string(name));
  return it == routes_.end() ? nullptr : &it->second;
}

ToolRoute* ToolRouter::find(std::string_view name) {
  const auto it = routes_.find(std::string(name));
  return it == routes_.end() ? nullptr : &it->second;
}

bool ToolRouter::is_disabled(std::string_view name) const { return disabled_.contains(std::string(name)); }

std::vector<std::string> ToolRouter::enabled_names() const {
  std::vector<std::string> names;
  for (const auto& [name, route] : routes_) {
    if (!is_disabled(name)) names.push_back(name);
  }
  return names;
}

std::vector<std::string> ToolRouter::route_names() const {
  std::vector<std::string> names;
  for (const auto& [name, route] : routes_) names.push_back(name);
  return names;
}

std::vector<const Tool*> ToolRouter::enabled_tools() const {
  std::vector<const Tool*> tools;
  for (const auto& [name, route] : routes_) {
    if (!is_disabled(name)) tools.push_back(&route.tool);
  }
  // The map's order is unspecified and may change as routes are added, so the listing is sorted
  // here.
  std::sort(tools.begin(), tools.end(), [](const Tool* a, const Tool* b) { return a->name < b->name; });
  return tools;
}

}  // namespace vireo::server::server
