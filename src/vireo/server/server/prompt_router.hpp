#pragma once
// The server's prompts by name.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json/value.hpp"
#include "vireo/protocol/message.hpp"
#include "vireo/protocol/request_context.hpp"

namespace vireo::server::server {

class McpServer;

struct Prompt {
  std::string name;
  std::optional<std::string> description;
};

// What a prompt handler is called with; lives for the one call.
struct PromptCallContext {
  const McpServer& server;
  std::string_view name;
  const std::optional<common::json::Value>& arguments;  // as sent, or absent
  protocol::RequestContext& request;
};

using PromptHandler =
    std::function<std::expected<common::json::Value, protocol::ErrorObject>(const PromptCallContext&)>;

struct PromptRoute {
  Prompt prompt;
  PromptHandler handler;
};

// Not thread-safe while changed; only read once serving has begun.
class PromptRouter {
 public:
  // Adds `route`, replacing one of the same name.
  void add_route(PromptRoute route);
  // The route `name`; null pointer when none.
  const PromptRoute* find(std::string_view name) const;
  std::size_t size() const { return routes_.size(); }
  // Every prompt's descriptor, sorted by name in byte order.
  std::vector<const Prompt*> prompts() const;

 private:
  std::unordered_map<std::string, PromptRoute> routes_;
};

}  // namespace vireo::server::server
