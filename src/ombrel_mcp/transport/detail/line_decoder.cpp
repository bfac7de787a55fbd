#include "ombrel_mcp/transport/detail/line_decoder.hpp"

#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "common/json/error.hpp"
#include "common/json/value.hpp"
#include "ombrel_mcp/transport/detail/head_id.hpp"
#include "ombrel_mcp/transport/raw_stdio.hpp"
#include "ombrel_mcp/transport/repair.hpp"
#include "vireo/protocol/error_codes.hpp"

namespace ombrel_mcp::transport::detail {
namespace {

using common::json::Value;
using vireo::protocol::ErrorObject;
using vireo::protocol::Incoming;
using Text = std::shared_ptr<const std::string>;

LineFault invalid_request(Value id = Value()) {
  return {ErrorObject{vireo::protocol::kInvalidRequest, "Invalid request", std::nullopt}, std::nullopt,
          std::move(id)};
}

// A line refused as a whole is still answered under its id where its head shows one, so the
// client's request completes instead of waiting out its own timeout.
LineFault parse_error(const common::json::JsonError& error, std::string_view line) {
  return {ErrorObject{vireo::protocol::kParseError, "Parse error", std::nullopt}, error.message(), id_at_head(line)};
}

// The first member name `object` holds twice, if any. Looked up in a set, not against every
// earlier name: a line may carry hundreds of thousands of members, and it blocks the line
// behind it while it is read.
const std::string* repeated_name(const Value& object) {
  const Value::Object* members = object.as_object();
  if (members == nullptr) return nullptr;
  std::unordered_set<std::string_view> seen;
  seen.reserve(members->size());
  for (const auto& [name, value] : *members) {
    if (!seen.insert(name).second) return &name;
  }
  return nullptr;
}

// A message whose envelope names a member twice is refused as a call whose arguments do: which
// one counts is not for the server to guess. A repeated id leaves nothing to answer under.
std::optional<LineFault> repeated_envelope_member(const Value& message) {
  if (repeated_name(message) != nullptr) return invalid_request();
  const Value* params = message.find("params");
  const std::string* name = params != nullptr ? repeated_name(*params) : nullptr;
  if (name == nullptr) return std::nullopt;
  const Value* id = message.find("id");
  const common::json::JsonError repeated{common::json::DuplicateField{*name}};
  return LineFault{
      ErrorObject{vireo::protocol::kInvalidParams, "failed to deserialize parameters: " + repeated.description(),
                  std::nullopt},
      std::nullopt, id != nullptr ? *id : Value()};
}

Incoming incoming(vireo::protocol::Message message, Text text, bool repaired) {
  Incoming out{std::move(message), {}};
  if (std::holds_alternative<vireo::protocol::Request>(out.message)) {
    out.extensions.insert(RawJsonRpcRequest{std::move(text), repaired});
  }
  return out;
}

// The tool a "tools/call" in `text` names; nothing for any other text.
std::optional<std::string> called_tool(std::string_view text) {
  const auto value = Value::parse(text);
  if (!value) return std::nullopt;
  const Value* method = value->find("method");
  if (method == nullptr || method->as_string() == nullptr || *method->as_string() != "tools/call") {
    return std::nullopt;
  }
  const Value* params = value->find("params");
  const Value* name = params != nullptr ? params->find("name") : nullptr;
  if (name == nullptr || name->as_string() == nullptr) return std::nullopt;
  return *name->as_string();
}

// The message of a line that failed to parse, when repairing its overflowing literals inside the
// called tool's query parameters, and nowhere else, makes it one. A repair everywhere is only
// for reading the tool's name; the repair that is parsed starts again from the text as read.
std::optional<Incoming> repaired_message(const Text& text, const RouteTable& routes) {
  const auto everywhere = repair_nonfinite_numbers(*text, {});
  if (!everywhere) return std::nullopt;
  const auto tool = called_tool(*everywhere);
  if (!tool) return std::nullopt;
  const auto route = routes.find(*tool);
  if (route == routes.end()) return std::nullopt;
  const auto targeted = repair_nonfinite_numbers(*text, route->second);
  if (!targeted) return std::nullopt;
  auto value = Value::parse(*targeted);
  if (!value) return std::nullopt;
  auto message = vireo::protocol::read_message(std::move(*value));
  if (!message) return std::nullopt;
  return incoming(std::move(*message), text, true);
}

}  // namespace

std::expected<Incoming, LineFault> decode_line(std::string_view line, const RouteTable& routes) {
  auto text = raw_text(line);
  if (!text) return std::unexpected(invalid_request(id_at_head(line)));
  auto value = Value::parse(**text);
  if (!value) {
    if ((*text)->find_first_not_of(" \t\r") == std::string::npos) {
      return std::unexpected(LineFault{std::nullopt, value.error().message(), Value()});
    }
    if (auto repaired = repaired_message(*text, routes)) return std::move(*repaired);
    return std::unexpected(parse_error(value.error(), **text));
  }
  if (auto repeated = repeated_envelope_member(*value)) return std::unexpected(std::move(*repeated));
  auto message = vireo::protocol::read_message(std::move(*value));
  if (!message) return std::unexpected(invalid_request());
  return incoming(std::move(*message), std::move(*text), false);
}

}  // namespace ombrel_mcp::transport::detail
