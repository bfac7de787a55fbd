#pragma once
// The MCP server object: options, tool and prompt routers, and the built-in tools.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"
#include "vireo/protocol/handler.hpp"
#include "vireo/protocol/service.hpp"
#include "vireo/server/roots/client_roots.hpp"
#include "vireo/server/server/builtin_args.hpp"
#include "vireo/server/server/prompt_router.hpp"
#include "vireo/server/server/server_options.hpp"
#include "vireo/server/server/tool_router.hpp"
#include "vireo/tooling/typed_routes.hpp"

namespace vireo::server::server {

// Also the protocol handler of the connections it serves: shared, and only read while serving,
// so the routers take no lock. Typed tools are added through its `tooling::TypedRoutes` side.
class McpServer final : public protocol::Handler,
                        public tooling::TypedRoutes,
                        public std::enable_shared_from_this<McpServer> {
 public:
  // A server holding `options` and the built-in tools they call for. Fails only when a built-in
  // input schema is no object schema (an internal error).
  [[nodiscard]] static std::expected<std::shared_ptr<McpServer>, std::string> create(ServerOptions options);

  const ServerOptions& options() const { return options_; }
  ToolRouter& tools() { return tools_; }
  const ToolRouter& tools() const { return tools_; }
  PromptRouter& prompts() { return prompts_; }
  const PromptRouter& prompts() const { return prompts_; }

  // The body of the `ping` tool: the message, or "pong", with the host's footer.
  CallToolResult ping(const PingArgs& args) const;
  // `text` with the footer the host's result decorator gives for this call; unchanged, and
  // nothing consulted, without a decorator.
  std::string finish(std::string_view tool, const common::json::Value& arguments, std::string text) const;

  // How long client-root adoption waits for the client's "roots/list" answer (5 s unless set);
  // set before serving.
  void set_client_roots_timeout(std::chrono::milliseconds timeout) { client_roots_timeout_ = timeout; }

  // Serves this server over `transport`; the protocol layer's outcome, unchanged.
  [[nodiscard]] std::expected<protocol::ServeOutcome, std::string> serve(std::unique_ptr<protocol::Transport> transport,
                                                                         protocol::ServeSettings settings = {});

  // The server description: name, version, capabilities, default protocol version and
  // instructions, built fresh on each call.
  common::json::Value get_info() const;
  // The "server/discover" result.
  common::json::Value discover() const;

  // protocol::Handler
  protocol::InitializeAnswer initialize(const std::optional<common::json::Value>& params,
                                        protocol::RequestContext& ctx) override;
  protocol::HandlerAnswer handle_request(std::string_view method, const std::optional<common::json::Value>& params,
                                         protocol::RequestContext& ctx) override;
  void handle_notification(std::string_view method, const std::optional<common::json::Value>& params,
                           protocol::RequestContext& ctx) override;
  common::json::Value capabilities() const override;

  // "{prefix}: no active source root. ..." followed by each note on a line of its own.
  static std::string no_source_root_message(const std::vector<std::string>& notes, std::string_view prefix);

 private:
  explicit McpServer(ServerOptions options) : options_(std::move(options)) {}

  // The route copies the options' result decorator, source-roots provider and workspace now.
  void add_typed_route(std::string_view name, std::string_view description, common::json::Value schema,
                       tooling::TypedBody body) override;

  protocol::HandlerAnswer list_tools(const protocol::RequestContext& ctx) const;
  protocol::HandlerAnswer call_tool(const std::optional<common::json::Value>& params,
                                    protocol::RequestContext& ctx) const;
  protocol::HandlerAnswer list_prompts() const;
  protocol::HandlerAnswer get_prompt(const std::optional<common::json::Value>& params,
                                     protocol::RequestContext& ctx) const;

  ServerOptions options_;
  ToolRouter tools_;
  PromptRouter prompts_;
  std::chrono::milliseconds client_roots_timeout_ = roots::kRootsListTimeout;
};

}  // namespace vireo::server::server
