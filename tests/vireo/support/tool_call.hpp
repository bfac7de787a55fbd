#pragma once
// Calls a server's tool routes directly, with a request context on an unused connection.
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/json/value.hpp"
#include "vireo/protocol/memory_transport.hpp"
#include "vireo/protocol/peer.hpp"
#include "vireo/protocol/request_context.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace vireo::test_support {

class ToolCaller {
 public:
  ToolCaller() : ends_(protocol::MemoryTransport::pair()), peer_(*ends_.first) {}

  // Runs the route `name` of `server` with `arguments` and what a transport attached
  // (`extensions`); the route must exist.
  std::expected<server::server::CallToolResult, protocol::ErrorObject> call(
      const server::server::McpServer& server, std::string_view name,
      const std::optional<common::json::Value>& arguments, protocol::Extensions extensions = {}) {
    protocol::RequestContext request{.peer = peer_, .meta = {}, .protocol_version = {}, .rules = {},
                                     .extensions = std::move(extensions), .cancellation = {}};
    const server::server::ToolCallContext ctx{server, name, arguments, request};
    return server.tools().find(name)->handler(ctx);
  }

 private:
  std::pair<std::unique_ptr<protocol::MemoryTransport>, std::unique_ptr<protocol::MemoryTransport>> ends_;
  protocol::Peer peer_;
};

// The text of the one text item of `result`.
inline std::string text_of(const server::server::CallToolResult& result) {
  const auto* text = result.content.at(0).find("text");
  return text && text->as_string() ? *text->as_string() : std::string();
}

}  // namespace vireo::test_support
