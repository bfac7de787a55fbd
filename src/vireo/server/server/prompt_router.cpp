/*
 * Keeps prompts in a hash map keyed by their own name and sorts them only when they are listed.
 */
#include "vireo/server/server/prompt_router.hpp"

#include <algorithm>
#include <utility>

namespace vireo::server::server {

void PromptRouter::add_route(PromptRoute route) {
  // Copied out first, because the route, name included, is moved in the same call that needs the
  // key.
  std::string name = route.prompt.name;
  routes_.insert_or_assign(std::move(name), std::move(route));
}

const PromptRoute* PromptRouter::find(std::string_view name) const {
  const auto it = routes_.find(std::string(name));
  return it == routes_.end() ? nullptr : &it->second;
}

std::vector<const Prompt*> PromptRouter::prompts() const {
  std::vector<const Prompt*> prompts;
  // These pointers refer into the map, so replacing a route changes what they show.
  for (const auto& [name, route] : routes_) prompts.push_back(&route.prompt);
  std::sort(prompts.begin(), prompts.end(), [](const Prompt* a, const Prompt* b) { return a->name < b->name; });
  return prompts;
}

}  // namespace vireo::server::server
