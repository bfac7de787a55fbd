#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/json/value.hpp"
#include "vireo/protocol/extensions.hpp"
#include "vireo/protocol/protocol_version.hpp"

namespace vireo::protocol {

class Peer;

// What a handler knows about the request (or notification) it serves. Lives for the one call.
struct RequestContext {
  Peer& peer;                                   // the connection's client
  std::optional<common::json::Value> meta;      // the params' "_meta" as sent
  std::optional<std::string> protocol_version;  // `_meta`'s, else the negotiated one, else none
  Rules rules = Rules::kEarlier;
  Extensions extensions;  // what the transport attached
  // Set when "notifications/cancelled" names this request's id.
  std::shared_ptr<const std::atomic<bool>> cancellation;

  bool cancelled() const { return cancellation && cancellation->load(); }
};

}  // namespace vireo::protocol
