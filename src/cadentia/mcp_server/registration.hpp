#pragma once
// Puts the music tools on the graph MCP server, when the served graph is a music graph.
#include <expected>
#include <string>

namespace ombrel_mcp::extensions {
struct DomainToolRegistry;
}
namespace ombrel_mcp::tools {
class GraphState;
}

namespace cadentia::mcp_server {

// True when the active graph has Track nodes with the properties content_hash, path,
// source_root, is_music and is_canonical, and Library nodes with a path; each question takes the
// active-graph slot's read lock on its own. False without an active graph.
bool is_music_graph(const ombrel_mcp::tools::GraphState& state);

// The domain-tool callback: on a music graph, registers the nine music_* tools in their fixed
// order and returns the first name conflict at once (the tools before it stay registered); on
// any other graph, or none, registers nothing, says nothing and succeeds.
[[nodiscard]] std::expected<void, std::string> register_music_tools(
    ombrel_mcp::extensions::DomainToolRegistry& registry);

}  // namespace cadentia::mcp_server
