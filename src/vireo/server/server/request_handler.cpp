// The answers to the MCP requests and notifications that reach the server.
#include <fmt/format.h>

#include <string>
#include <utility>

#include "common/json/decode.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/protocol/error_codes.hpp"
#include "vireo/protocol/protocol_version.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/server/server/log_target.hpp"

namespace vireo::server::server {
namespace {

using common::json::Value;
using protocol::ErrorObject;
using protocol::HandlerAnswer;

// Shared by name_of, which starts its errors with this text, and tool_failure, which looks for it
// at the start of a message. A change to the wording must reach the tool handlers that report bad
// arguments too, or their failures stop being recognised.
constexpr std::string_view kDeserializeFailure = "failed to deserialize parameters:";

// The "name" of a "tools/call" or a "prompts/get"; their arguments are taken as sent.
struct ToolCallName {
  std::string name;
};
struct PromptGetName {
  std::string name;
};

common::json::Status read_value(common::json::Reader& in, ToolCallName& out) {
  return common::json::Fields("CallToolRequestParams").object_only().required("name", out.name).read(in);
}

common::json::Status read_value(common::json::Reader& in, PromptGetName& out) {
  return common::json::Fields("GetPromptRequestParams").object_only().required("name", out.name).read(in);
}

// The name `params` give, or the -32602 decoding error.
template <class Named>
std::expected<std::string, ErrorObject> name_of(const std::optional<Value>& params) {
  // Absent params are decoded as a default Value, so a request without params takes the same path,
  // and gets the same kind of error text, as one whose params are malformed.
  auto named = common::json::decode_value<Named>(params ? *params : Value());
  if (!named) {
    return std::unexpected(ErrorObject{protocol::kInvalidParams,
                                       std::string(kDeserializeFailure) + " " + named.error().description(),
                                       std::nullopt});
  }
  return std::move(named->name);
}

// The call's "arguments" as sent; absent when missing or null.
std::optional<Value> arguments_of(const std::optional<Value>& params) {
  // Absent params and a missing member both end as a null pointer here. The next test adds an
  // explicit JSON null, so a handler sees one form of "no arguments" and need not tell the three
  // apart.
  const Value* arguments = params ? params->find("arguments") : nullptr;
  if (arguments == nullptr || arguments->is_null()) return std::nullopt;
  return *arguments;
}

// Marks a result as final by appending "resultType". The argument must be a JSON object, since the
// pointer from as_object() is used without a test, and it should not hold a "resultType" yet
// because none is looked for.
Value complete(Value result) {
  result.as_object()->emplace_back("resultType", Value::string("complete"));
  return result;
}

Value tool_json(const Tool& tool) {
  Value::Object members{{"name", Value::string(tool.name)}};
  if (tool.title) members.emplace_back("title", Value::string(*tool.title));
  if (tool.description) members.emplace_back("description", Value::string(*tool.description));
  // The input schema is the one optional field that is sent even when unset, as an empty object.
  // The other unset fields are left out entirely rather than sent as null.
  members.emplace_back("inputSchema", tool.input_schema ? *tool.input_schema : Value::object());
  if (tool.output_schema) members.emplace_back("outputSchema", *tool.output_schema);
  if (tool.annotations) members.emplace_back("annotations", *tool.annotations);
  if (tool.icons) members.emplace_back("icons", *tool.icons);
  if (tool.meta) members.emplace_back("_meta", *tool.meta);
  return Value::object(std::move(members));
}

// Takes the result by value so that its content items can be moved into the JSON. "isError" is
// written for successes as well, while "structuredContent" appears only when the tool set it.
Value call_result_json(CallToolResult result) {
  Value::Object members{{"content", Value::array(std::move(result.content))},
                        {"isError", Value::boolean(result.is_error)}};
  if (result.structured_content) members.emplace_back("structuredContent", std::move(*result.structured_content));
  return Value::object(std::move(members));
}

// A handler's failure to decode its arguments is the tool's error result, not a protocol error.
HandlerAnswer tool_failure(ErrorObject error) {
  // Both the code and the prefix must match. A -32602 error reading "failed to deserialize
  // parameters: ..." becomes a result with "isError" true, but a -32602 error with other wording,
  // or the same wording under another code, stays a protocol error.
  if (error.code != protocol::kInvalidParams || !error.message.starts_with(kDeserializeFailure)) {
    return HandlerAnswer{std::move(error)};
  }
  return complete(call_result_json(CallToolResult::text(std::move(error.message), true)));
}

Value prompt_json(const Prompt& prompt) {
  Value::Object members{{"name", Value::string(prompt.name)}};
  if (prompt.description) members.emplace_back("description", Value::string(*prompt.description));
  return Value::object(std::move(members));
}

ErrorObject method_not_found(std::string_view method) {
  return ErrorObject{protocol::kMethodNotFound, std::string(method), std::nullopt};
}

}  // namespace

// Method names are compared whole and case-sensitively, and the first match answers. Whatever
// falls through every test gets the method-not-found error, so a new method must be added above
// the last return.
HandlerAnswer McpServer::handle_request(std::string_view method, const std::optional<Value>& params,
                                        protocol::RequestContext& ctx) {
  if (method == "tools/list") return list_tools(ctx);
  if (method == "tools/call") return call_tool(params, ctx);
  if (method == "prompts/list") return list_prompts();
  if (method == "prompts/get") return get_prompt(params, ctx);
  if (method == "server/discover") return discover();
  if (method == "completion/complete") {
    // The completion list is empty whatever the params ask for; they are not even read.
    return complete(Value::object({{"completion", Value::object({{"values", Value::array()}})}}));
  }
  // The two resource listings answer with empty arrays, so a client that asks for them gets a
  // valid result instead of an error.
  if (method == "resources/list") return complete(Value::object({{"resources", Value::array()}}));
  if (method == "resources/templates/list") return complete(Value::object({{"resourceTemplates", Value::array()}}));
  return method_not_found(method);
}

// A notification has no reply, so unknown methods are dropped silently here, where handle_request
// would answer with an error. Both known ones hand the workspace, the client's peer and the roots
// timeout to the roots code.
void McpServer::handle_notification(std::string_view method, const std::optional<Value>&,
                                    protocol::RequestContext& ctx) {
  if (method == "notifications/initialized") {
    log::info(kLogTarget, "client initialized");
    roots::on_initialized(options_.workspace, ctx.peer, client_roots_timeout_);
  } else if (method == "notifications/roots/list_changed") {
    roots::on_client_roots_changed(options_.workspace, ctx.peer, client_roots_timeout_);
  }
}

HandlerAnswer McpServer::list_tools(const protocol::RequestContext& ctx) const {
  Value::Array tools;
  // enabled_tools() gives pointers into the router, sorted by name. Each descriptor is copied into
  // JSON at once, and the sorting keeps the listing in the same order from call to call.
  for (const Tool* tool : tools_.enabled_tools()) tools.push_back(tool_json(*tool));
  Value::Object members{{"tools", Value::array(std::move(tools))}};
  // The cache hints go only to a client whose protocol version is recorded in the context and
  // falls under the newer rules. Without a recorded version they are left out.
  if (ctx.protocol_version && protocol::under_20260728_rules(*ctx.protocol_version)) {
    members.emplace_back("ttlMs", Value::from_u64(0));
    members.emplace_back("cacheScope", Value::string("public"));
  }
  return complete(Value::object(std::move(members)));
}

HandlerAnswer McpServer::call_tool(const std::optional<Value>& params, protocol::RequestContext& ctx) const {
  auto name = name_of<ToolCallName>(params);
  if (!name) return std::move(name.error());
  const ToolRoute* route = tools_.find(*name);
  // A disabled tool is still found by find(), so it needs its own test. It gets the same answer as
  // an unknown name, which hides from the caller that it is registered.
  if (route == nullptr || tools_.is_disabled(*name)) {
    return ErrorObject{protocol::kInvalidParams, "tool not found", std::nullopt};
  }
  // Kept in a local because ToolCallContext stores a reference to it and a view of the name. Both
  // must outlive the handler call below.
  const std::optional<Value> arguments = arguments_of(params);
  auto result = route->handler(ToolCallContext{*this, *name, arguments, ctx});
  if (!result) return tool_failure(std::move(result.error()));
  return call_result_json(std::move(*result));
}

HandlerAnswer McpServer::list_prompts() const {
  Value::Array prompts;
  for (const Prompt* prompt : prompts_.prompts()) prompts.push_back(prompt_json(*prompt));
  return complete(Value::object({{"prompts", Value::array(std::move(prompts))}}));
}

// Works like call_tool up to the handler, but then passes on the handler's result and its error
// untouched. A prompt's failure to decode its arguments therefore stays a protocol error and does
// not become a result.
HandlerAnswer McpServer::get_prompt(const std::optional<Value>& params, protocol::RequestContext& ctx) const {
  auto name = name_of<PromptGetName>(params);
  if (!name) return std::move(name.error());
  const PromptRoute* route = prompts_.find(*name);
  if (route == nullptr) {
    // The error for an unknown prompt carries the registered names as data, so the client can pick
    // a valid one. With prompts "a" and "b" registered, asking for "c" gives the message "prompt
    // 'c' not found" and both names under "available_prompts".
    Value::Array names;
    for (const Prompt* prompt : prompts_.prompts()) names.push_back(Value::string(prompt->name));
    return ErrorObject{protocol::kInvalidParams, fmt::format("prompt '{}' not found", *name),
                       Value::object({{"available_prompts", Value::array(std::move(names))}})};
  }
  const std::optional<Value> arguments = arguments_of(params);
  auto result = route->handler(PromptCallContext{*this, *name, arguments, ctx});
  if (!result) return std::move(result.error());
  return std::move(*result);
}

}  // namespace vireo::server::server
