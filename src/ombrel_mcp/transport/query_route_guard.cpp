// The server side of the query routes: a route's handler wrapped with the parameter check, kept
// apart from the route table, which the line reader's fuzz target links without the server.
#include "ombrel_mcp/transport/query_routes.hpp"

#include <memory>
#include <utility>

#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace ombrel_mcp::transport {
namespace {

using vireo::server::server::CallToolResult;
using vireo::server::server::ToolCallContext;
using vireo::server::server::ToolHandler;
using ToolAnswer = std::expected<CallToolResult, vireo::protocol::ErrorObject>;

}  // namespace

void protect_query_route(vireo::server::server::McpServer& server, std::string_view tool,
                         std::vector<std::string> path) {
  const auto* route = server.tools().find(tool);
  if (route == nullptr) return;
  auto descriptor = route->tool;
  auto inner = std::make_shared<const ToolHandler>(route->handler);
  ToolHandler handler = [inner, path = std::move(path)](const ToolCallContext& ctx) -> ToolAnswer {
    const auto* raw = ctx.request.extensions.get<RawJsonRpcRequest>();
    if (auto refusal = query_parameter_refusal(raw, path)) return CallToolResult::text(std::move(*refusal), true);
    return (*inner)(ctx);
  };
  server.tools().add_route({std::move(descriptor), std::move(handler)});
}

}  // namespace ombrel_mcp::transport
