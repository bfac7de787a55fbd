/*
 * Turns skills into prompts and writes usage hints into tool descriptions. Skills are judged
 * against the tools enabled at the start; each one that applies becomes a prompt with a fixed
 * answer, and those wanting a hint are collected. The hints are then appended to the referenced
 * tools, with a marker in the text guarding against doubles.
 */
#include "vireo/server/server/prompts.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "common/text/utf8.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/server/skills/registry.hpp"

namespace vireo::server::server {
namespace {

using common::json::Value;

// A prompt that answers the skill's body, unchanged, as one assistant message; the call's
// arguments are ignored.
PromptRoute prompt_route(std::string name, const skills::Skill& skill) {
  Value result = Value::object(
      {{"messages",
        Value::array({Value::object(
            {{"role", Value::string("assistant")},
             {"content", Value::object({{"type", Value::string("text")}, {"text", Value::string(skill.body)}})}})})}});
  // The handler owns the finished answer, so it does not depend on the skill or the registry
  // staying alive, and each call returns a copy.
  PromptHandler handler = [result = std::move(result)](const PromptCallContext&)
      -> std::expected<Value, protocol::ErrorObject> { return result; };
  return PromptRoute{Prompt{std::move(name), skill.frontmatter.description}, std::move(handler)};
}

// Appends `skill`'s hint block to each tool it references, those the router holds, once; a tool
// that merely shares the skill's name gets nothing.
void inject_hint(ToolRouter& tools, const InjectSkill& skill) {
  const std::string marker = hint_marker(skill.name);
  const std::string block = hint_block(skill);
  for (const std::string_view name : skill.tools) {
    ToolRoute* route = tools.find(name);
    // A referenced tool the router does not hold is skipped silently.
    if (route == nullptr) continue;
    auto& description = route->tool.description;
    // A missing description takes the block without its leading blank lines. Otherwise the block
    // is appended unless the marker is found, so a tool listed twice by one skill gets one hint.
    if (!description) {
      description = std::string(common::text::trim_unicode_start(block));
    } else if (description->find(marker) == std::string::npos) {
      *description += block;
    }
  }
}

}  // namespace

// The name is followed directly by the closing part, so the marker of a skill "log" is not found
// inside that of "logs".
std::string hint_marker(std::string_view name) { return fmt::format("<!-- mcp-skill:{} -->", name); }

std::string hint_block(const InjectSkill& skill) {
  std::string block = "\n\n" + hint_marker(skill.name);
  const std::string_view description = common::text::trim_unicode(skill.description);
  if (!description.empty()) {
    block += "\n\n## When to use\n\n";
    block += description;
  }
  block += "\n\n## Methodology\n\n";
  block += common::text::trim_unicode(skill.body);
  return block;
}

void serve_prompts(McpServer& server, const skills::ResolvedRegistry& registry) {
  const auto names = server.tools().enabled_names();
  // A snapshot taken once, so each skill is judged against the same set of tools.
  const std::set<std::string> enabled(names.begin(), names.end());
  const Value* extensions = &server.options().extensions;
  std::vector<InjectSkill> injections;
  for (const auto& [name, skill] : registry.by_name) {  // a std::map: byte order of the names
    if (!registry.evaluate_applies_when(skill, enabled, extensions).served) continue;
    server.prompts().add_route(prompt_route(name, skill));
    if (skill.frontmatter.auto_inject_hint) {
      injections.push_back(
          InjectSkill{name, skill.frontmatter.description, skill.body, skill.frontmatter.references_tools});
    }
  }
  // Runs in the name order of the loop above, so when skills "a" and "b" share a tool, the hint of
  // "a" comes first.
  for (const auto& injection : injections) inject_hint(server.tools(), injection);
}

}  // namespace vireo::server::server
