#include "vireo/server/server/mcp_server.hpp"

#include <fmt/format.h>

#include <utility>

#include "vireo/protocol/transport.hpp"
#include "vireo/server/server/builtin_tools.hpp"

namespace vireo::server::server {

std::expected<std::shared_ptr<McpServer>, std::string> McpServer::create(ServerOptions options) {
  std::shared_ptr<McpServer> server(new McpServer(std::move(options)));
  if (auto added = add_builtin_tools(server->tools_); !added) return std::unexpected(added.error());
  const auto& workspace = server->options_.workspace;
  if (!workspace || workspace->kind() == workspace::WorkspaceKind::kLocal) {
    server->tools_.remove_route("repo_management");
  }
  return server;
}

std::expected<protocol::ServeOutcome, std::string> McpServer::serve(std::unique_ptr<protocol::Transport> transport,
                                                                    protocol::ServeSettings settings) {
  return protocol::serve(std::move(transport), shared_from_this(), settings);
}

CallToolResult McpServer::ping(const PingArgs& args) const {
  common::json::Value echo = common::json::Value::object();
  if (args.message) echo.as_object()->emplace_back("message", common::json::Value::string(*args.message));
  return CallToolResult::text(finish("ping", echo, args.message.value_or("pong")));
}

std::string McpServer::no_source_root_message(const std::vector<std::string>& notes, std::string_view prefix) {
  std::string message = fmt::format(
      "{}: no active source root. Configure source_root in your manifest or activate one (e.g. via "
      "repo_management in workspace mode).",
      prefix);
  for (const auto& note : notes) message += "\n" + note;
  return message;
}

}  // namespace vireo::server::server
