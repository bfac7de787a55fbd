#include "ombrel/graph/core/budget/memory_budget.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "common/memory_size.hpp"

namespace ombrel::graph::core::budget {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

std::uint64_t page_bytes() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

}  // namespace

std::uint64_t process_resident_bytes() {
  // Every statement reads it as it starts, so the file stays open, reread in place: a read
  // costs one call rather than an open and a close. A child after fork opens its own.
  static std::atomic<int> statm{-1};
  static std::atomic<pid_t> opened_by{0};
  const pid_t self = ::getpid();
  int fd = statm.load(std::memory_order_acquire);
  if (fd < 0 || opened_by.load(std::memory_order_acquire) != self) {
    const int opened = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (opened < 0) return 0;
    opened_by.store(self, std::memory_order_release);
    fd = statm.exchange(opened, std::memory_order_acq_rel);
    if (fd >= 0) ::close(fd);
    fd = opened;
  }
  char text[96];
  const ssize_t got = ::pread(fd, text, sizeof(text) - 1, 0);
  if (got <= 0) return 0;
  text[got] = '\0';
  unsigned long long total_pages = 0;
  unsigned long long resident_pages = 0;
  if (std::sscanf(text, "%llu %llu", &total_pages, &resident_pages) != 2) return 0;
  return resident_pages * page_bytes();
}

std::uint64_t default_memory_budget_mb() {
  // Under an address-space limit, half of what the limit leaves the process as each query
  // starts, so that a refused query still finds room to end cleanly: what an earlier query left
  // mapped is not there to take. The limit is asked each time, as a process may take one after
  // its first query. Without one, half the physical memory, taken once.
  if (common::address_space_limited()) return common::usable_memory_bytes() / kMiB / 2;
  static const std::uint64_t half_the_memory = common::usable_memory_bytes() / kMiB / 2;
  return half_the_memory;
}

MemoryBudget::MemoryBudget(std::optional<std::uint64_t> limit_mb)
    : limit_mb_(limit_mb.value_or(default_memory_budget_mb())),
      chosen_(limit_mb.has_value()),
      baseline_bytes_(process_resident_bytes()) {}

MemoryBudget::~MemoryBudget() {
  // The allocator keeps what a refused query freed, resident and mapped, for the process to
  // reuse unseen by the next query's budget, which measures growth: given back, reusing it
  // shows as growth again, and the process stays within what the budgets allow.
  if (refused_.load(std::memory_order_relaxed)) ::malloc_trim(0);
}

std::expected<void, std::string> MemoryBudget::check(std::string_view label) const {
  if ((checks_.fetch_add(1, std::memory_order_relaxed) + 1) % kClockEvery != 0) return {};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (now - last_sample_ns_.load(std::memory_order_relaxed) < kSampleGapNs) return {};
  last_sample_ns_.store(now, std::memory_order_relaxed);
  return check_now(label);
}

std::expected<void, std::string> MemoryBudget::check_now(std::string_view label) const { return measure(0, label); }

std::expected<void, std::string> MemoryBudget::measure(std::uint64_t coming, std::string_view label) const {
  const std::uint64_t now = process_resident_bytes();
  const std::uint64_t grown = now > baseline_bytes_ ? now - baseline_bytes_ : 0;
  const std::uint64_t total = grown > UINT64_MAX - coming ? UINT64_MAX : grown + coming;
  if (total / kMiB < limit_mb_) return {};
  refused_.store(true, std::memory_order_relaxed);
  return std::unexpected(
      fmt::format(kMemoryBudgetTemplate, limit_mb_, label, limit_mb_, chosen_ ? kRaiseAdvice : kNarrowAdvice));
}

std::string MemoryBudget::allocation_failed(std::string_view label) const {
  refused_.store(true, std::memory_order_relaxed);
  return fmt::format(kAllocationFailedTemplate, label, limit_mb_, chosen_ ? kLowerAdvice : kNarrowAdvice);
}

}  // namespace ombrel::graph::core::budget
