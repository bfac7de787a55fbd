#include "ombrel_mcp/skills/install.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "common/text/utf8.hpp"
#include "ombrel_mcp/skills/bundled_texts.hpp"
#include "ombrel_mcp/skills/predicates.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/server/server/prompts.hpp"
#include "vireo/server/skills/bundled_skills.hpp"

namespace ombrel_mcp::skills {
namespace {

namespace vs = vireo::server::skills;

constexpr std::string_view kSkillsTarget = "ombrel_mcp::skills";

// The boot error of a `skills:` entry that is no directory, naming the manifest that declared it.
std::string missing_pack_error(const vs::SkillError& error, const vireo::server::manifest::Manifest& manifest) {
  return fmt::format(
      "{}. Declared by `skills:` in {}. Create the directory, or drop the entry — a skills path that is not there "
      "disables every skill in the session, bundled ones included.",
      error.message(), common::text::display_path(manifest.path));
}

// Whether the server lists none of the tools `skill` names; a skill that names no tool is taught
// whatever the server lists.
bool teaches_only_hidden_tools(const vs::Skill& skill, const std::set<std::string>& enabled) {
  const auto& tools = skill.frontmatter.references_tools;
  return !tools.empty() && std::none_of(tools.begin(), tools.end(), [&](const auto& tool) { return enabled.contains(tool); });
}

// Keeps only the skills that will be served: those whose applies_when holds (a skill it
// suppresses is logged as it is judged) and that name a tool the server lists, since a skill
// whose tools an allow-list or an override hid would teach the agent tools it cannot call.
void keep_servable_skills(vs::ResolvedRegistry& registry, const vireo::server::server::McpServer& server) {
  const auto names = server.tools().enabled_names();
  const std::set<std::string> enabled(names.begin(), names.end());
  const common::json::Value* extensions = &server.options().extensions;
  std::erase_if(registry.by_name, [&](const auto& entry) {
    if (!registry.evaluate_applies_when(entry.second, enabled, extensions).served) return true;
    if (!teaches_only_hidden_tools(entry.second, enabled)) return false;
    vireo::log::info(kSkillsTarget, "skill not served: every tool it names is hidden", {{"skill", entry.first}});
    return true;
  });
}

// The graph server also writes a served skill's hint into the tool of the skill's own name when
// the skill does not reference that tool itself, as a project skill replacing a bundled one of a
// tool's name expects; a description already holding the hint is left alone.
void inject_own_tool_hints(vireo::server::server::McpServer& server, const vs::ResolvedRegistry& registry) {
  for (const auto& [name, skill] : registry.by_name) {
    auto* route = server.tools().find(name);
    if (!skill.frontmatter.auto_inject_hint || route == nullptr) continue;
    const vireo::server::server::InjectSkill own{name, skill.frontmatter.description, skill.body, {}};
    const std::string block = vireo::server::server::hint_block(own);
    auto& description = route->tool.description;
    if (!description) {
      description = std::string(common::text::trim_unicode_start(block));
    } else if (description->find(vireo::server::server::hint_marker(name)) == std::string::npos) {
      *description += block;
    }
  }
}

}  // namespace

vs::Registry::Bundled bundled_skills(bool recipes_configured) {
  vs::Registry::Bundled bundled = {
      {"cypher_query", std::string(kCypherQuerySkill)},
      {"graph_overview", std::string(kGraphOverviewSkill)},
      {"save_graph", std::string(kSaveGraphSkill)},
      {"read_code_source", std::string(kReadCodeSourceSkill)},
      {"explore", std::string(kExploreSkill)},
      {"code_graph_analysis", std::string(kCodeGraphAnalysisSkill)},
      {"code_graph_views", std::string(kCodeGraphViewsSkill)},
  };
  if (recipes_configured) bundled.emplace_back("recipe_queries", std::string(kRecipeQueriesSkill));
  for (auto& toolkit : vs::toolkit_bundled_skills()) bundled.push_back(std::move(toolkit));
  return bundled;
}

std::expected<void, std::string> install_skills(vireo::server::server::McpServer& server,
                                                const vireo::server::manifest::Manifest& manifest,
                                                const tools::GraphState& state, bool recipes_configured) {
  auto layers = vs::Registry::create(bundled_skills(recipes_configured),
                                     std::make_shared<OmbrelPredicateEvaluator>(state))
                    .with_manifest(manifest);
  if (!layers) return std::unexpected(missing_pack_error(layers.error(), manifest));
  auto resolved = std::move(*layers).finalise();
  if (!resolved) {
    vireo::log::warn(kSkillsTarget, "skills registry build failed; skills disabled for this session",
                     {{"error", resolved.error().message()}});
    return {};
  }
  keep_servable_skills(*resolved, server);
  vireo::server::server::serve_prompts(server, *resolved);
  inject_own_tool_hints(server, *resolved);
  return {};
}

}  // namespace ombrel_mcp::skills
