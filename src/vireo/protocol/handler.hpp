#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json/value.hpp"
#include "vireo/protocol/message.hpp"
#include "vireo/protocol/request_context.hpp"

namespace vireo::protocol {

// The answer to "initialize": the server description and the version it negotiated.
struct InitializeAnswer {
  common::json::Value result;
  std::string negotiated_version;
};

// A handler asking the client for more input instead of completing; `result` is sent as built
// under the 2026-07-28 rules.
struct InputRequired {
  common::json::Value result;
};

// A handler answering with a task rather than a result.
struct TaskAnswer {
  common::json::Value task;
};

// A result, an error, an input-required answer or a task answer.
using HandlerAnswer = std::variant<common::json::Value, ErrorObject, InputRequired, TaskAnswer>;

// The server side of a connection: what the protocol layer calls for each message it does not
// settle itself. Called from several threads at once.
class Handler {
 public:
  virtual ~Handler() = default;
  // Answers "initialize"; `params` as received.
  virtual InitializeAnswer initialize(const std::optional<common::json::Value>& params, RequestContext& ctx) = 0;
  // Answers any other request the protocol layer admitted.
  virtual HandlerAnswer handle_request(std::string_view method, const std::optional<common::json::Value>& params,
                                       RequestContext& ctx) = 0;
  // Reacts to a notification; nothing is answered.
  virtual void handle_notification(std::string_view method, const std::optional<common::json::Value>& params,
                                   RequestContext& ctx) = 0;
  // The capabilities object the server advertises.
  virtual common::json::Value capabilities() const = 0;
};

}  // namespace vireo::protocol
