#include "cadentia/scan/detail/scan_state.hpp"

namespace cadentia::scan::detail {

ScanCounters ScanState::counters() const {
  return {done, analyze_done, analyze_total, analyzed, reused_stat, reused_hash, failures.size()};
}

ScanStateGuard::ScanStateGuard(std::unique_lock<std::mutex> lock, ScanState& state, bool& poisoned)
    : lock_(std::move(lock)), state_(&state), poisoned_(&poisoned), exceptions_at_entry_(std::uncaught_exceptions()) {}

ScanStateGuard::~ScanStateGuard() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) *poisoned_ = true;
}

std::optional<ScanStateGuard> SharedScanState::lock() {
  std::unique_lock lock(mutex_);
  if (poisoned_) return std::nullopt;
  return ScanStateGuard(std::move(lock), state_, poisoned_);
}

void SharedScanState::poison() {
  const std::lock_guard lock(mutex_);
  poisoned_ = true;
}

std::optional<ScanState> SharedScanState::take() {
  const std::lock_guard lock(mutex_);
  if (poisoned_) return std::nullopt;
  return std::move(state_);
}

}  // namespace cadentia::scan::detail
