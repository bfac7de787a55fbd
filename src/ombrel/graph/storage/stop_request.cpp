/*
 * Keeps a per-thread pointer to the check in force and asks it after the cancel flag; nested
 * scopes must end in reverse order.
 */
#include "ombrel/graph/storage/stop_request.hpp"

#include <utility>

namespace ombrel::graph::storage {
namespace {

thread_local const CallerStopCheck* installed_check = nullptr;

}  // namespace

ScopedCallerStopCheck::ScopedCallerStopCheck(CallerStopCheck check)
    : check_(std::move(check)), previous_(installed_check) {
  // An empty check leaves an outer scope's check in force.
  if (check_) installed_check = &check_;
}

ScopedCallerStopCheck::~ScopedCallerStopCheck() { installed_check = previous_; }

bool stop_requested(const std::atomic<bool>* cancel) {
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return true;
  return installed_check != nullptr && (*installed_check)();
}

}  // namespace ombrel::graph::storage
