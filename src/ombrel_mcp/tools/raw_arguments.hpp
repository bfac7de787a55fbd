#pragma once
// The pieces the code-graph tools share: arguments read by key from the call's raw argument
// object, hand-written input schemas, and routes that answer plain text.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"

namespace vireo::server::server {
class McpServer;
}

namespace ombrel_mcp::tools {

// The server's current source roots, as the server options' provider gives them.
using SourceRoots = std::function<std::vector<std::string>()>;

// The roots `provider` gives now; none without a provider.
std::vector<std::string> current_source_roots(const SourceRoots& provider);

// The member `name` of `arguments` when it holds that JSON kind; none when the call had no
// argument object, the member is absent, or it holds another kind. A count is an integer
// without fraction or exponent that fits 64 unsigned bits; a negative or fractional number,
// or a number written as a string, is no count.
std::optional<std::string> string_argument(const std::optional<common::json::Value>& arguments, std::string_view name);
std::optional<std::uint64_t> count_argument(const std::optional<common::json::Value>& arguments, std::string_view name);
std::optional<bool> flag_argument(const std::optional<common::json::Value>& arguments, std::string_view name);

// One property of a hand-written input schema: its JSON type, or `type` or null when
// `optional`, with its description and an optional minimum.
struct SchemaProperty {
  std::string_view name;
  std::string_view type;
  bool optional = true;
  std::string_view description;
  std::optional<std::uint64_t> minimum = std::nullopt;
};

// {"type": "object", "properties": {...}, "required": [...]}, members in byte order; no
// "$schema" and no title.
common::json::Value object_schema(const std::vector<SchemaProperty>& properties);

// The body of a plain-text route: the call's arguments (absent when it had none) to the text.
using TextBody = std::function<std::string(const std::optional<common::json::Value>& arguments)>;

// Adds the route `name` whose answer is `body`'s text as one text item, never flagged as an
// error and never passed through the server's result post-processing; replaces a route of
// that name.
void add_text_route(vireo::server::server::McpServer& server, std::string_view name, std::string_view description,
                    common::json::Value schema, TextBody body);

}  // namespace ombrel_mcp::tools
