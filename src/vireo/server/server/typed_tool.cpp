/*
 * Wraps a typed tool body in a handler and registers it as a route. The handler runs the body,
 * decorates its text whether it succeeded or failed, and returns a tool result with the error flag
 * set accordingly, so a failing body never becomes a protocol error.
 */
#include "vireo/server/server/mcp_server.hpp"

#include <memory>

#include "vireo/server/server/decoration.hpp"

namespace vireo::server::server {

void McpServer::add_typed_route(std::string_view name, std::string_view description, common::json::Value schema,
                                tooling::TypedBody body) {
  Tool tool;
  tool.name = std::string(name);
  tool.description = std::string(description);
  tool.input_schema = std::make_shared<const common::json::Value>(std::move(schema));
  // The handler copies the decorator, the roots provider and the workspace out of the options, so
  // it holds no reference to the server. The name is copied too, as `tool` is moved away below.
  ToolHandler handler = [tool_name = tool.name, body = std::move(body), decorator = options_.result_decorator,
                         source_roots = options_.source_roots,
                         workspace = options_.workspace](const ToolCallContext& ctx) {
    tooling::TypedAnswer answer = body(ctx.arguments);
    const bool failed = !answer.has_value();
    std::string text = failed ? std::move(answer.error()) : std::move(*answer);
    const common::json::Value none;  // the decorator sees null for a call without arguments
    text = decorate(decorator, source_roots, workspace, tool_name, ctx.arguments ? *ctx.arguments : none,
                    std::move(text));
    return std::expected<CallToolResult, protocol::ErrorObject>(CallToolResult::text(std::move(text), failed));
  };
  tools_.add_route(ToolRoute{std::move(tool), std::move(handler)});
}

}  // namespace vireo::server::server
