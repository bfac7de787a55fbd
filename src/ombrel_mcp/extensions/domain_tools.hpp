#pragma once
// The check that keeps an embedding application's own tools from taking the name of a graph or
// manifest tool.
#include <expected>
#include <string>
#include <string_view>

#include "ombrel_mcp/extensions/domain_graph_state.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/tooling/typed_tool.hpp"

namespace ombrel_mcp::extensions {

// Where an embedding application adds its domain tools, after the built-in and graph tools: the
// server being built and the server's graph state.
struct DomainToolRegistry {
  vireo::server::server::McpServer& server;
  tools::GraphState state;

  // A copy of the graph state for a tool's handler to keep.
  DomainGraphState graph_state() const { return DomainGraphState(state); }

  // Free when the server holds no route of that name or holds it disabled; otherwise "downstream
  // domain tool {name in debug form} conflicts with an already-registered Ombrel or manifest tool".
  [[nodiscard]] std::expected<void, std::string> ensure_name_available(std::string_view name) const;

  // Adds the typed tool `name` (see vireo::tooling::TypedRoutes::register_typed_tool) once its name is free; adds
  // nothing when it is not.
  template <class A, class F>
  [[nodiscard]] std::expected<void, std::string> register_typed_tool(std::string_view name,
                                                                     std::string_view description, F function) {
    if (auto free = ensure_name_available(name); !free) return free;
    server.register_typed_tool<A>(name, description, std::move(function));
    return {};
  }
};

}  // namespace ombrel_mcp::extensions
