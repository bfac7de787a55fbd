#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"

namespace ombrel::graph::languages::cypher::executor {

std::expected<void, std::string> check_interrupt_at(const InterruptContext& context,
                                                    std::chrono::steady_clock::time_point now) {
  if (context.deadline && now > *context.deadline) return std::unexpected(std::string(kQueryTimeoutMessage));
  if (context.cancel != nullptr && context.cancel->load(std::memory_order_relaxed)) {
    return std::unexpected(std::string(kQueryCancelledMessage));
  }
  return {};
}

std::expected<void, std::string> check_interrupt(const InterruptContext& context) {
  if (!context.deadline) return check_interrupt_at(context, {});
  return check_interrupt_at(context, std::chrono::steady_clock::now());
}

}  // namespace ombrel::graph::languages::cypher::executor
