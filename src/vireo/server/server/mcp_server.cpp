/*
 * Builds a server and settles which tools it offers, then hands it to the protocol layer to serve.
 * Creation first adds all built-in tools, then the GitHub tools if wanted and authorized, and last
 * adjusts the set to the kind of workspace. The ping body and the text for a missing source root,
 * both used by the built-in tools, are here too.
 */
#include "vireo/server/server/mcp_server.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>  // the element cache the GitHub tools share holds nlohmann values

#include <utility>

#include "vireo/github/api_tool.hpp"
#include "vireo/github/auth.hpp"
#include "vireo/github/issues_tool.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/protocol/transport.hpp"
#include "vireo/screening/screen_tool.hpp"
#include "vireo/server/server/builtin_tools.hpp"
#include "vireo/server/server/log_target.hpp"
#include "vireo/server/server/set_root_dir.hpp"

namespace vireo::server::server {
namespace {

// The GitHub tools, when the manifest asks for them and a token is reachable now. The token is
// not kept: the GitHub client looks it up again for each request.
void register_github_tools_if_authorized(McpServer& server) {
  const auto& options = server.options();
  if (!options.builtins.github) {
    log::debug(kLogTarget,
               "GitHub tools disabled (default) \u2014 set `builtins.github: true` in the manifest to register "
               "github_issues / github_api / screen_stargazers.");
    return;
  }
  // The token is only tested for presence, at creation; one that appears later does not bring the
  // tools back.
  if (!github::auth_token()) {
    log::info(kLogTarget,
              "`builtins.github: true` is set but no GitHub token is reachable \u2014 github_issues / github_api "
              "tools hidden from the agent. Set GITHUB_TOKEN (env or the manifest's env_file) and restart to "
              "enable them.");
    return;
  }
  github::register_github_issues(server, std::make_shared<github::ElementCache>(), options.default_repo);
  github::register_github_api(server, options.default_repo);
  if (options.builtins.screen_stargazers) {
    screening::register_screen_stargazers(server, std::make_shared<screening::ScreenStore>(), options.default_repo);
  }
}

}  // namespace

std::expected<std::shared_ptr<McpServer>, std::string> McpServer::create(ServerOptions options) {
  // The constructor is private, so std::make_shared cannot reach it. Shared ownership is required,
  // because serve calls shared_from_this.
  std::shared_ptr<McpServer> server(new McpServer(std::move(options)));
  if (auto added = add_builtin_tools(server->tools_); !added) return std::unexpected(added.error());
  register_github_tools_if_authorized(*server);
  const auto& workspace = server->options_.workspace;
  if (workspace && workspace->kind() == workspace::WorkspaceKind::kLocal) register_set_root_dir(*server, *workspace);
  // The built-in table adds repo_management unconditionally, so it is taken out again here; it
  // stays only with a workspace that is not local.
  if (!workspace || workspace->kind() == workspace::WorkspaceKind::kLocal) {
    server->tools_.remove_route("repo_management");
  }
  return server;
}

std::expected<protocol::ServeOutcome, std::string> McpServer::serve(std::unique_ptr<protocol::Transport> transport,
                                                                    protocol::ServeSettings settings) {
  // The protocol layer receives a shared pointer to this server as its handler, which keeps the
  // server alive for as long as that pointer is held.
  return protocol::serve(std::move(transport), shared_from_this(), settings);
}

CallToolResult McpServer::ping(const PingArgs& args) const {
  common::json::Value echo = common::json::Value::object();
  // A message "hi" gives the arguments a message member and the text "hi"; without one the
  // arguments are empty and the text is "pong". An empty message is echoed as empty.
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
