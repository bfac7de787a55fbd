#pragma once
#include <atomic>
#include <memory>

#include "vireo/protocol/extensions.hpp"
#include "vireo/protocol/message.hpp"

namespace vireo::protocol {
class Handler;
class Peer;
}  // namespace vireo::protocol

namespace vireo::protocol::detail {

// The answer to `request`. "initialize" goes straight to the handler and its params become the
// client record; any other request passes admission, then the layer's own answers or the
// handler, then result clean-up.
Message answer_request(Handler& handler, Peer& peer, const Request& request, Extensions extensions,
                       std::shared_ptr<const std::atomic<bool>> cancellation);

// Hands `notification` to the handler.
void run_notification(Handler& handler, Peer& peer, const Notification& notification, Extensions extensions);

}  // namespace vireo::protocol::detail
