#pragma once
// JSON-RPC 2.0 messages as the MCP protocol layer sends and receives them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "common/json/value.hpp"

namespace vireo::protocol {

// The "error" member of an error answer.
struct ErrorObject {
  std::int64_t code = 0;
  std::string message;
  std::optional<common::json::Value> data;
};

struct Request {
  common::json::Value id;  // a string or an integer
  std::string method;
  std::optional<common::json::Value> params;  // an object or an array when present
};

struct Notification {
  std::string method;
  std::optional<common::json::Value> params;
};

struct Response {
  common::json::Value id;
  common::json::Value result;
};

struct ErrorResponse {
  common::json::Value id;  // null when the request's id could not be read
  ErrorObject error;
};

using Message = std::variant<Request, Notification, Response, ErrorResponse>;

// Why a JSON value was refused as a message: it is no JSON-RPC 2.0 message.
struct NotAMessage {
  std::string message() const { return "not a message"; }
};

// The message `value` holds, or NotAMessage when it is no JSON-RPC 2.0 request, notification,
// response or error response. Its params or result are moved into the message, so callers done
// with the value pass it as an rvalue.
[[nodiscard]] std::expected<Message, NotAMessage> read_message(common::json::Value value);

// The JSON value of `message`: "jsonrpc" first, then "id", "method", "params", "result", "error".
common::json::Value write_message(const Message& message);
// The compact JSON text of `message` as write_message builds it, members in that order, written
// straight from the message without copying its parameters or result.
std::string message_text(const Message& message);

}  // namespace vireo::protocol
