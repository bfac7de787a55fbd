#pragma once
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "vireo/protocol/detail/in_flight.hpp"
#include "vireo/protocol/detail/task_pool.hpp"
#include "vireo/protocol/peer.hpp"
#include "vireo/protocol/service.hpp"
#include "vireo/protocol/transport.hpp"

namespace vireo::protocol {
class Handler;
}

namespace vireo::protocol::detail {

// One connection's loop: a reader thread takes the client's messages one at a time and runs
// every request and notification as its own task on a pool; a supervisor thread drains the
// answers in flight once input ends or the loop is cancelled, then closes the transport.
class ServiceLoop {
 public:
  ServiceLoop(std::unique_ptr<Transport> transport, std::shared_ptr<Handler> handler, ServeSettings settings);
  // Cancels the loop and waits for its threads and every task still running.
  ~ServiceLoop();
  ServiceLoop(const ServiceLoop&) = delete;
  ServiceLoop& operator=(const ServiceLoop&) = delete;

  // Starts the pool and the threads; fails with a text when one cannot start.
  [[nodiscard]] std::expected<void, std::string> start();
  // Blocks until the first "initialize" is answered (true) or the loop has ended (false).
  bool wait_for_initialize_or_end();
  void cancel();
  // Blocks until the loop has ended; fails with the loop's own failure.
  [[nodiscard]] std::expected<void, std::string> wait();

 private:
  void read_loop();
  void supervise();
  void take(Incoming incoming);
  void post_request(Request request, Extensions extensions);
  void post_notification(Notification notification, Extensions extensions);
  void run_request(const Request& request, Extensions extensions, const InFlight::Flag& flag);
  void run_notification_guarded(const Notification& notification, Extensions extensions);
  void cancel_named_request(const Notification& cancelled);
  void record_failure(std::string text);

  std::unique_ptr<Transport> transport_;
  std::shared_ptr<Handler> handler_;
  ServeSettings settings_;
  Peer peer_;
  InFlight in_flight_;
  std::unique_ptr<TaskPool> pool_;
  std::thread supervisor_;
  std::thread reader_;

  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  // Guarded by state_mutex_:
  bool input_ended_ = false;
  bool cancelled_ = false;
  bool reader_done_ = false;
  bool initialize_answered_ = false;
  bool ended_ = false;
  std::optional<std::string> failure_;
};

}  // namespace vireo::protocol::detail
