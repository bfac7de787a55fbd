#pragma once
#include <optional>

#include "vireo/protocol/extensions.hpp"
#include "vireo/protocol/message.hpp"

namespace vireo::protocol {

// A message from the client with what its transport attached to it.
struct Incoming {
  Message message;
  Extensions extensions;
};

// A duplex channel of JSON-RPC messages. receive() is called by one thread at a time; send()
// and close() from any thread.
class Transport {
 public:
  virtual ~Transport() = default;
  // Blocks until the next message arrives; nothing once input has ended or the transport closed.
  virtual std::optional<Incoming> receive() = 0;
  // Hands one message to the channel; false when the channel is closed or broken.
  virtual bool send(const Message& message) = 0;
  // Ends both directions: later sends fail and a receive() blocked in another thread returns.
  virtual void close() = 0;
};

}  // namespace vireo::protocol
