/*
 * Reads single typed values out of a tool call's raw JSON arguments, builds input schemas by hand
 * and registers routes that answer plain text. The three typed readers share one member lookup and
 * give none for a missing or wrongly typed member, so a caller cannot tell the two apart. A schema
 * from object_schema is handed to add_text_route, which does not check arguments against it.
 */
#include "ombrel_mcp/tools/raw_arguments.hpp"

#include <memory>
#include <utility>

#include "vireo/server/server/mcp_server.hpp"

namespace ombrel_mcp::tools {
namespace {

using common::json::Value;

// The member `name` of the argument object; null pointer without one.
const Value* argument_member(const std::optional<Value>& arguments, std::string_view name) {
  // The object test comes first, so arguments of another JSON kind count as absent. The pointer
  // refers into arguments and is valid only as long as they are.
  return arguments && arguments->as_object() != nullptr ? arguments->find(name) : nullptr;
}

Value property_schema(const SchemaProperty& property) {
  Value::Object members;
  members.emplace_back("description", Value::string(std::string(property.description)));
  if (property.minimum) members.emplace_back("minimum", Value::from_u64(*property.minimum));
  const Value type = Value::string(std::string(property.type));
  members.emplace_back("type", property.optional ? Value::array({type, Value::string("null")}) : type);
  return Value::object(std::move(members));
}

}  // namespace

std::vector<std::string> current_source_roots(const SourceRoots& provider) {
  // The test is needed because calling an empty std::function throws.
  return provider ? provider() : std::vector<std::string>();
}

std::optional<std::string> string_argument(const std::optional<Value>& arguments, std::string_view name) {
  const Value* member = argument_member(arguments, name);
  const std::string* text = member != nullptr ? member->as_string() : nullptr;
  return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::uint64_t> count_argument(const std::optional<Value>& arguments, std::string_view name) {
  const Value* member = argument_member(arguments, name);
  return member != nullptr ? member->as_u64() : std::nullopt;
}

std::optional<bool> flag_argument(const std::optional<Value>& arguments, std::string_view name) {
  const Value* member = argument_member(arguments, name);
  const bool* flag = member != nullptr ? member->as_bool() : nullptr;
  // The pointer is tested, not the flag, so a present false is returned as false and not as none.
  return flag != nullptr ? std::optional<bool>(*flag) : std::nullopt;
}

Value object_schema(const std::vector<SchemaProperty>& properties) {
  Value::Object members;
  Value::Array required;
  for (const SchemaProperty& property : properties) {
    members.emplace_back(std::string(property.name), property_schema(property));
    // An optional property may be left out or sent as null; a required list with no names is still
    // written, as an empty array.
    if (!property.optional) required.push_back(Value::string(std::string(property.name)));
  }
  return Value::object({{"properties", Value::object(std::move(members))},
                        {"required", Value::array(std::move(required))},
                        {"type", Value::string("object")}})
      .sorted();
}

void add_text_route(vireo::server::server::McpServer& server, std::string_view name, std::string_view description,
                    Value schema, TextBody body) {
  vireo::server::server::Tool tool;
  tool.name = std::string(name);
  tool.description = std::string(description);
  tool.input_schema = std::make_shared<const Value>(std::move(schema));
  // The route keeps body for later calls, so whatever it captures must live as long as the route.
  // This handler never returns an ErrorObject: a body can report failure only in its text.
  auto handler = [body = std::move(body)](const vireo::server::server::ToolCallContext& ctx)
      -> std::expected<vireo::server::server::CallToolResult, vireo::protocol::ErrorObject> {
    return vireo::server::server::CallToolResult::text(body(ctx.arguments));
  };
  server.tools().add_route(vireo::server::server::ToolRoute{std::move(tool), std::move(handler)});
}

}  // namespace ombrel_mcp::tools
