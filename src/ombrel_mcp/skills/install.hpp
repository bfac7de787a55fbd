#pragma once
// The graph server's skills served as MCP prompts, with their hints in the tool descriptions.
#include <expected>
#include <string>

#include "ombrel_mcp/tools/state.hpp"
#include "vireo/server/skills/registry.hpp"

namespace vireo::server::manifest {
struct Manifest;
}
namespace vireo::server::server {
class McpServer;
}

namespace ombrel_mcp::skills {

// The compiled-in skills in their order of insertion: the graph server's seven, `recipe_queries`
// when a recipe catalog is configured, then the toolkit's five.
vireo::server::skills::Registry::Bundled bundled_skills(bool recipes_configured);

// Gathers the compiled-in, pack and project skills of `manifest`, keeps one per name, serves as
// prompts those whose applies_when holds for `server`'s enabled tools and the graph active in
// `state` now, and appends their hints to the descriptions of the tools they name. Fails, for
// the boot to end, only on a `skills:` entry that is no directory; any other fault of the skill
// layers is logged and leaves the server without skills. Call once, after every tool is
// registered and before serving.
[[nodiscard]] std::expected<void, std::string> install_skills(vireo::server::server::McpServer& server,
                                                              const vireo::server::manifest::Manifest& manifest,
                                                              const tools::GraphState& state, bool recipes_configured);

}  // namespace ombrel_mcp::skills
