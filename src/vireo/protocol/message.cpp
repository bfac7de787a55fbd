/*
 * Turns JSON values into typed messages and back. read_message checks the version, then lets the
 * presence of "method" decide: with it, read_call tells requests from notifications by their id;
 * without it, read_answer tells results from errors. Malformed input ends in NotAMessage, with no
 * partial message. write_message builds a JSON value while message_text writes the text directly,
 * so a change to the members or their order in one must be made in the other.
 */
#include "vireo/protocol/message.hpp"

#include <string_view>
#include <utility>

#include "common/json/writer.hpp"
#include "common/overloaded.hpp"

namespace vireo::protocol {
namespace {

using common::json::Value;

// A string, or a number that fits a signed or an unsigned 64-bit integer; the unsigned test admits
// ids above 9223372036854775807.
bool is_id(const Value& id) {
  if (id.as_string()) return true;
  return id.as_number() && (id.as_i64() || id.as_u64());
}

bool is_params(const Value& params) { return params.as_object() || params.as_array(); }

// Needs an integer code and a string message; "data" is optional and may be of any type.
std::optional<ErrorObject> read_error_object(const Value& error) {
  const Value* code = error.find("code");
  const Value* message = error.find("message");
  if (!error.as_object() || !code || !code->as_i64() || !message || !message->as_string()) return std::nullopt;
  ErrorObject out{*code->as_i64(), *message->as_string(), std::nullopt};
  if (const Value* data = error.find("data")) out.data = *data;
  return out;
}

// The member `name` of `value` (the last one when repeated), for moving it out; null pointer
// when there is none.
Value* member(Value& value, std::string_view name) { return const_cast<Value*>(std::as_const(value).find(name)); }

std::expected<Message, NotAMessage> read_call(Value& value, const std::string& method) {
  std::optional<Value> params;
  if (Value* p = member(value, "params")) {
    if (!is_params(*p)) return std::unexpected(NotAMessage{});
    // Moving out the params leaves the other members in place, so the id looked up below and
    // `method`, which refers into `value`, stay usable.
    params = std::move(*p);
  }
  // A method beside a result or an error is ambiguous, so the value is refused rather than read as
  // either.
  if (value.find("result") || value.find("error")) return std::unexpected(NotAMessage{});
  const Value* id = value.find("id");
  // An absent id makes a notification, but a present null one is refused below:
  // {"method":"x","id":null} becomes neither kind of call.
  if (!id) return Notification{method, std::move(params)};
  if (!is_id(*id)) return std::unexpected(NotAMessage{});
  return Request{*id, method, std::move(params)};
}

std::expected<Message, NotAMessage> read_answer(Value& value) {
  const Value* id = value.find("id");
  Value* result = member(value, "result");
  const Value* error = value.find("error");
  // Equal flags mean that both or neither of result and error are there: with both, true == true
  // refuses the answer; with error alone, false == true lets it through.
  if (!id || (result != nullptr) == (error != nullptr)) return std::unexpected(NotAMessage{});
  if (result) {
    if (!is_id(*id)) return std::unexpected(NotAMessage{});
    return Response{*id, std::move(*result)};
  }
  // A null id passes here but not for a result above, since an error may answer a request whose id
  // was unreadable.
  if (!is_id(*id) && !id->is_null()) return std::unexpected(NotAMessage{});
  auto error_object = read_error_object(*error);
  if (!error_object) return std::unexpected(NotAMessage{});
  return ErrorResponse{*id, std::move(*error_object)};
}

Value write_error_object(const ErrorObject& error) {
  Value::Object members{{"code", Value::from_i64(error.code)}, {"message", Value::string(error.message)}};
  if (error.data) members.emplace_back("data", *error.data);
  return Value::object(std::move(members));
}

Value::Object header() { return {{"jsonrpc", Value::string("2.0")}}; }

}  // namespace

std::expected<Message, NotAMessage> read_message(Value value) {
  const Value* version = value.find("jsonrpc");
  if (!value.as_object() || !version || !version->as_string() || *version->as_string() != "2.0") {
    return std::unexpected(NotAMessage{});
  }
  if (const Value* method = value.find("method")) {
    if (!method->as_string()) return std::unexpected(NotAMessage{});
    return read_call(value, *method->as_string());
  }
  return read_answer(value);
}

Value write_message(const Message& message) {
  Value::Object members = header();
  std::visit(common::Overloaded{
                 [&](const Request& m) {
                   members.emplace_back("id", m.id);
                   members.emplace_back("method", Value::string(m.method));
                   // Absent params are left out rather than written as null, which read_call would
                   // refuse.
                   if (m.params) members.emplace_back("params", *m.params);
                 },
                 [&](const Notification& m) {
                   members.emplace_back("method", Value::string(m.method));
                   if (m.params) members.emplace_back("params", *m.params);
                 },
                 [&](const Response& m) {
                   members.emplace_back("id", m.id);
                   members.emplace_back("result", m.result);
                 },
                 [&](const ErrorResponse& m) {
                   members.emplace_back("id", m.id);
                   members.emplace_back("error", write_error_object(m.error));
                 }},
             message);
  return Value::object(std::move(members));
}

std::string message_text(const Message& message) {
  common::json::Writer out(common::json::Layout::kCompact);
  out.begin_object();
  out.key("jsonrpc");
  out.string("2.0");
  const auto member = [&](std::string_view name, const Value& value) {
    out.key(name);
    out.value(value);
  };
  std::visit(common::Overloaded{
                 [&](const Request& m) {
                   member("id", m.id);
                   member("method", Value::string(m.method));
                   if (m.params) member("params", *m.params);
                 },
                 [&](const Notification& m) {
                   member("method", Value::string(m.method));
                   if (m.params) member("params", *m.params);
                 },
                 [&](const Response& m) {
                   member("id", m.id);
                   member("result", m.result);
                 },
                 [&](const ErrorResponse& m) {
                   member("id", m.id);
                   member("error", write_error_object(m.error));
                 }},
             message);
  out.end_object();
  return out.take();
}

}  // namespace vireo::protocol
