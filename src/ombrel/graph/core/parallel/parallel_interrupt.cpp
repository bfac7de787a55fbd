/*
 * Keeps a region's first failure and hands out copies of it under the same lock.
 */
#include "ombrel/graph/core/parallel/parallel_interrupt.hpp"

namespace ombrel::graph::core::parallel {

void RegionStop::fail(std::string message) {
  const std::lock_guard lock(mutex_);
  // The exchange returns the old flag, so only the call that finds it false stores its message.
  if (!stopped_.exchange(true, std::memory_order_acq_rel)) first_error_ = std::move(message);
}

std::string RegionStop::recorded() const {
  const std::lock_guard lock(mutex_);
  return first_error_.value_or(kRegionFailed);
}

}  // namespace ombrel::graph::core::parallel
