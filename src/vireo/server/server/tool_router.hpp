#pragma once
// The server's tools by name: descriptors, handlers and the disabled names.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/json/value.hpp"
#include "vireo/protocol/message.hpp"
#include "vireo/protocol/request_context.hpp"

namespace vireo::server::server {

class McpServer;

// A tool as "tools/list" describes it; members other than name, description and input schema
// are sent only when set.
struct Tool {
  std::string name;
  std::optional<std::string> description;
  std::shared_ptr<const common::json::Value> input_schema;  // shared with the schema cache
  std::optional<std::string> title;
  std::optional<common::json::Value> annotations;
  std::optional<common::json::Value> output_schema;
  std::optional<common::json::Value> icons;
  std::optional<common::json::Value> meta;
};

// A "tools/call" result: content items, the error flag and optional structured content.
struct CallToolResult {
  std::vector<common::json::Value> content;
  bool is_error = false;
  std::optional<common::json::Value> structured_content;

  // A result holding one text item.
  static CallToolResult text(std::string text, bool is_error = false);
};

// What a tool handler is called with; lives for the one call.
struct ToolCallContext {
  const McpServer& server;
  std::string_view name;
  const std::optional<common::json::Value>& arguments;  // as sent, or absent
  protocol::RequestContext& request;
};

using ToolHandler = std::function<std::expected<CallToolResult, protocol::ErrorObject>(const ToolCallContext&)>;

struct ToolRoute {
  Tool tool;
  ToolHandler handler;
};

// Whether `name` fits the MCP tool-name format: 1 to 128 bytes of letters, digits, "_", "-", ".".
bool valid_tool_name(std::string_view name);

// Not thread-safe while changed; only read once serving has begun.
class ToolRouter {
 public:
  // Adds `route`, replacing one of the same name; a name outside the MCP format gets a WARN.
  void add_route(ToolRoute route);
  // Hides the route `name` from listing and calling; it stays registered.
  void disable_route(std::string_view name);
  // Removes the route `name` entirely.
  void remove_route(std::string_view name);
  // The route `name`, disabled or not; null pointer when none.
  const ToolRoute* find(std::string_view name) const;
  ToolRoute* find(std::string_view name);
  bool is_disabled(std::string_view name) const;
  // The names of the routes not disabled, in no particular order.
  std::vector<std::string> enabled_names() const;
  // Every route's name, disabled ones included, in no particular order.
  std::vector<std::string> route_names() const;
  // The descriptors of the routes not disabled, sorted by name in byte order.
  std::vector<const Tool*> enabled_tools() const;

 private:
  std::unordered_map<std::string, ToolRoute> routes_;
  std::unordered_set<std::string> disabled_;
};

}  // namespace vireo::server::server
