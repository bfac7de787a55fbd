/*
 * Turns a query's deadline and cancel flag into an error message, with the deadline tested first
 * so that a timeout wins when both apply.
 */
#include "ombrel/graph/languages/cypher/executor/periodic_interrupt.hpp"

#include "ombrel/graph/storage/stop_request.hpp"

namespace ombrel::graph::languages::cypher::executor {
std::expected<void, std::string> check_interrupt_at(const InterruptContext& context,
                                                    std::chrono::steady_clock::time_point now) {
  if (context.deadline && now > *context.deadline) return std::unexpected(std::string(kQueryTimeoutMessage));
  if (storage::stop_requested(context.cancel)) {
    return std::unexpected(std::string(kQueryCancelledMessage));
  }
  return {};
}

std::expected<void, std::string> check_interrupt(const InterruptContext& context) {
  // Without a deadline the time is not looked at, so a default time point stands in and the clock
  // read is saved.
  if (!context.deadline) return check_interrupt_at(context, {});
  return check_interrupt_at(context, std::chrono::steady_clock::now());
}

std::expected<void, std::string> check_interrupt_periodic(const InterruptContext& context, std::uint64_t counter) {
  // Counter 0 passes this test, so a loop counting from zero checks at once, then at 4096, 8192
  // and so on.
  if (counter % kInterruptCheckStride != 0) return {};
  return check_interrupt(context);
}

}  // namespace ombrel::graph::languages::cypher::executor
