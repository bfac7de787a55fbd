#pragma once
#include <memory>
#include <optional>
#include <utility>

#include "vireo/protocol/transport.hpp"

namespace vireo::protocol {

// One end of an in-process pair of transports: what one end sends, the other receives, in
// order. For tests and the scripted client. Thread-safe.
class MemoryTransport final : public Transport {
 public:
  struct Channel;  // one direction's queue

  // Two connected ends.
  static std::pair<std::unique_ptr<MemoryTransport>, std::unique_ptr<MemoryTransport>> pair();
  MemoryTransport(std::shared_ptr<Channel> inbox, std::shared_ptr<Channel> outbox);

  std::optional<Incoming> receive() override;
  bool send(const Message& message) override;
  void close() override;
  // Ends this end's output only: the other end receives what was sent, then nothing.
  void finish_sending();

 private:
  std::shared_ptr<Channel> inbox_;
  std::shared_ptr<Channel> outbox_;
};

}  // namespace vireo::protocol
