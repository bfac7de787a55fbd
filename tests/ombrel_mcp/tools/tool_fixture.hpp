#pragma once
// A server with the graph tools registered, and calls of its routes as an agent makes them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/json/value.hpp"
#include "ombrel_mcp/tools/register.hpp"
#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/tool_call.hpp"

namespace ombrel_mcp::tools::testing {

inline const auto kNoCsvServer = std::make_shared<const csv_http::CsvHttpState>(csv_http::NotConfigured{});

// A fresh server with the graph tools registered over `state`.
inline std::shared_ptr<vireo::server::server::McpServer> graph_server(const GraphState& state,
                                                                      const Builtins& builtins = {},
                                                                      csv_http::CsvHttpStateRef csv = kNoCsvServer) {
  auto server = *vireo::server::server::McpServer::create(
      vireo::server::server::ServerOptions::from_manifest(nullptr, "graph-test"));
  register_graph_tools(*server, state, builtins, {}, std::move(csv));
  return server;
}

// The description of the route `tool`, "(none)" without one.
inline std::string description_of(const vireo::server::server::McpServer& server, std::string_view tool) {
  const auto* route = server.tools().find(tool);
  return route && route->tool.description ? *route->tool.description : std::string("(none)");
}

// Calls the route `tool` with `arguments` (none: no argument object), as sent on `line` when given.
inline vireo::server::server::CallToolResult call_tool(const vireo::server::server::McpServer& server,
                                                       std::string_view tool,
                                                       std::optional<common::json::Value> arguments,
                                                       std::optional<std::string> line = std::nullopt) {
  vireo::protocol::Extensions extensions;
  if (line) extensions.insert(transport::RawJsonRpcRequest{std::make_shared<const std::string>(*line), false});
  vireo::test_support::ToolCaller caller;
  auto result = caller.call(server, tool, arguments, std::move(extensions));
  EXPECT_TRUE(result.has_value());
  return result ? std::move(*result) : vireo::server::server::CallToolResult{};
}

inline common::json::Value json(std::string_view text) { return *common::json::Value::parse(text); }

// The footer of the active graph now.
inline std::string footer_of(const GraphState& state) {
  return state.active().read(
      [&](const std::optional<ActiveGraph>& active) { return active->identity_footer(state.now()); });
}

}  // namespace ombrel_mcp::tools::testing
