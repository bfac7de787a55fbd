/*
 * Limits how much estimated memory is in use at once: a Share books its bytes on construction,
 * blocking until they fit, and returns them on destruction.
 */
#include "cadentia/scan/detail/memory_budget.hpp"

#include <unistd.h>

namespace cadentia::scan::detail {

MemoryBudget::Share::Share(MemoryBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {
  budget_.acquire(bytes_);
}

MemoryBudget::Share::~Share() { budget_.release(bytes_); }

void MemoryBudget::acquire(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  // With nothing running, a job is let in whatever its size: under a budget of 8, a job of 10 runs
  // alone instead of waiting forever.
  freed_.wait(lock, [&] { return running_ == 0 || booked_ + bytes <= budget_; });
  booked_ += bytes;
  running_ += 1;
}

void MemoryBudget::release(std::uint64_t bytes) {
  {
    const std::lock_guard lock(mutex_);
    booked_ -= bytes;
    running_ -= 1;
  }
  freed_.notify_all();
}

std::uint64_t default_memory_budget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;  // unknown: no limit
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2;
}

}  // namespace cadentia::scan::detail
