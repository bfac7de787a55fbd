/*
 * Connects two ends in one process through two queues, each end's outbox being the other's inbox.
 * A send copies the message into a queue, and a receive blocks until one arrives or the queue is
 * closed. The ends share ownership of the queues, so either may be destroyed first.
 */
#include "vireo/protocol/memory_transport.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vireo::protocol {

struct MemoryTransport::Channel {
  std::mutex mutex;
  std::condition_variable ready;
  // Guarded by mutex:
  std::deque<Message> queue;
  bool closed = false;

  bool push(const Message& message) {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      queue.push_back(message);
    }
    ready.notify_one();
    return true;
  }

  std::optional<Message> pop() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return closed || !queue.empty(); });
    // Woken with nothing queued means closed; a message still queued is handed out even after
    // closing.
    if (queue.empty()) return std::nullopt;
    Message message = std::move(queue.front());
    queue.pop_front();
    return message;
  }

  // Later pushes fail; queued messages are still popped unless `discard_queued`.
  void close(bool discard_queued) {
    {
      std::lock_guard lock(mutex);
      closed = true;
      if (discard_queued) queue.clear();
    }
    ready.notify_all();
  }
};

std::pair<std::unique_ptr<MemoryTransport>, std::unique_ptr<MemoryTransport>> MemoryTransport::pair() {
  auto a_to_b = std::make_shared<Channel>();
  auto b_to_a = std::make_shared<Channel>();
  return {std::make_unique<MemoryTransport>(b_to_a, a_to_b), std::make_unique<MemoryTransport>(a_to_b, b_to_a)};
}

MemoryTransport::MemoryTransport(std::shared_ptr<Channel> inbox, std::shared_ptr<Channel> outbox)
    : inbox_(std::move(inbox)), outbox_(std::move(outbox)) {}

std::optional<Incoming> MemoryTransport::receive() {
  auto message = inbox_->pop();
  if (!message) return std::nullopt;
  return Incoming{std::move(*message), {}};
}

bool MemoryTransport::send(const Message& message) { return outbox_->push(message); }

void MemoryTransport::close() {
  // Unread input is dropped, so this end's receive() then returns nothing, while the other end
  // still gets what was sent before the close.
  inbox_->close(true);
  outbox_->close(false);
}

void MemoryTransport::finish_sending() { outbox_->close(false); }

}  // namespace vireo::protocol
