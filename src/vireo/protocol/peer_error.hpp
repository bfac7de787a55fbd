#pragma once
#include <string>
#include <variant>

#include "vireo/protocol/message.hpp"

namespace vireo::protocol {

// The client gave no answer within the request's timeout.
struct PeerTimedOut {};
// The transport closed (or its input ended) before the answer came.
struct PeerTransportClosed {};
// The client answered with an error.
struct PeerErrorAnswer {
  ErrorObject error;
};

// Why a request to the client failed.
class PeerError {
 public:
  using Kind = std::variant<PeerTimedOut, PeerTransportClosed, PeerErrorAnswer>;
  explicit PeerError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  // "timed out", "transport closed" or "client answered error <code>: <message>".
  std::string message() const;

 private:
  Kind kind_;
};

}  // namespace vireo::protocol
