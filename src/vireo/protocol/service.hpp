#pragma once
// The service loop: serves one connection's messages over a transport with a handler.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <variant>

namespace vireo::protocol {

class Handler;
class Transport;
namespace detail {
class ServiceLoop;
}

// How long answers still in flight may take once the loop ends.
struct ServeSettings {
  std::chrono::milliseconds drain_after_input_end{5000};
  std::chrono::milliseconds drain_after_cancel{2000};
};

// A service loop that has answered the client's first "initialize". It runs until the client's
// input ends or cancel() is called. Thread-safe; copies share the one loop, which its last copy
// ends and waits for (handlers still running included).
class RunningService {
 public:
  explicit RunningService(std::shared_ptr<detail::ServiceLoop> loop);
  // Ends the service: answers in flight get the cancel drain time, then the transport closes.
  void cancel() const;
  // Blocks until the loop has drained and closed its transport; fails only when the loop itself
  // failed, with its text.
  [[nodiscard]] std::expected<void, std::string> wait() const;

 private:
  std::shared_ptr<detail::ServiceLoop> loop_;
};

// The client's input ended before any "initialize" was answered; every answer to what came
// before has been written. A normal end of a session.
struct EndedBeforeInitialize {};

using ServeOutcome = std::variant<RunningService, EndedBeforeInitialize>;

// Starts the service loop over `transport` for `handler` and returns once the first
// "initialize" is answered (RunningService) or input ended before that (EndedBeforeInitialize).
// Messages before "initialize" are served like any other. Fails with a text when the loop
// cannot start.
[[nodiscard]] std::expected<ServeOutcome, std::string> serve(std::unique_ptr<Transport> transport,
                                                             std::shared_ptr<Handler> handler,
                                                             ServeSettings settings = {});

}  // namespace vireo::protocol
