#pragma once
// Skills served as prompts, and their hints written into the descriptions of the tools they name.
#include <string>
#include <string_view>
#include <vector>

namespace vireo::server::skills {
struct ResolvedRegistry;
}

namespace vireo::server::server {

class McpServer;

// A served skill that asked for its hint to be injected.
struct InjectSkill {
  std::string name;
  std::string description;
  std::string body;
  std::vector<std::string> tools;  // its references_tools, in order
};

// The marker "<!-- mcp-skill:{name} -->" that tells a description already holds the skill's hint.
std::string hint_marker(std::string_view name);
// "\n\n" and the marker, then "\n\n## When to use\n\n" and the trimmed description when it is not
// empty, then "\n\n## Methodology\n\n" and the trimmed body.
std::string hint_block(const InjectSkill& skill);

// Adds a prompt for every skill of `registry` whose applies_when holds (judged against the
// server's enabled tools and its options' extensions), in name order, then injects the hints of
// those that ask for it into each tool the skill references. Runs at boot, after every tool and
// the allow-list, before serving.
void serve_prompts(McpServer& server, const skills::ResolvedRegistry& registry);

}  // namespace vireo::server::server
