#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::graph::core::budget {

// The failure of a query whose memory grew past its budget; its holes are the budget in MiB,
// the operation, and the budget again.
inline constexpr std::string_view kMemoryBudgetTemplate =
    "Query used more than {} MiB while executing {}, exceeding its memory budget of {} MiB. Add a LIMIT clause, "
    "narrow the pattern, or raise max_memory_mb.";
// The failure of a query whose allocation failed before its budget was reached; its holes are
// the operation and the budget in MiB.
inline constexpr std::string_view kAllocationFailedTemplate =
    "Query ran out of memory while executing {}: an allocation failed below its memory budget of {} MiB. Add a "
    "LIMIT clause, narrow the pattern, or lower max_memory_mb.";

// The resident memory of the process in bytes (0 when the system does not tell).
std::uint64_t process_resident_bytes();
// The default memory budget of a query: half the physical memory.
std::uint64_t default_memory_budget_mb();

// How much the process's resident memory may grow while one query runs, over what it held at
// the first measurement. Checks measure: every kClockEvery-th check reads the clock, and one
// that finds kSampleGapNs passed since the last measurement measures again, so a passing check
// mostly costs one atomic increment and a query that checks little never measures. Shared by
// the query's threads; every check may run on any of them.
class MemoryBudget {
 public:
  static constexpr std::uint64_t kClockEvery = 8;
  static constexpr std::int64_t kSampleGapNs = 1'000'000;
  // A step that adds at least this many rows at once measures at once.
  static constexpr std::uint64_t kSampleEvery = 1024;

  // A budget of `limit_mb` MiB (the default when none) over the memory the process holds now.
  explicit MemoryBudget(std::optional<std::uint64_t> limit_mb = std::nullopt);

  // Fails with the budget text naming `label` when a sampled check finds the process grown
  // past the budget.
  [[nodiscard]] std::expected<void, std::string> check(std::string_view label) const;
  // Measures now, whatever the count of checks: for a step that just grew by a large block.
  [[nodiscard]] std::expected<void, std::string> check_now(std::string_view label) const;
  // The failure of an allocation inside operation `label`.
  std::string allocation_failed(std::string_view label) const;

  std::uint64_t limit_mb() const { return limit_mb_; }

 private:
  std::uint64_t limit_mb_;
  mutable std::atomic<std::uint64_t> baseline_bytes_{0};  // 0 until the first measurement
  mutable std::atomic<std::uint64_t> checks_{0};
  mutable std::atomic<std::int64_t> last_sample_ns_{0};
};

}  // namespace ombrel::graph::core::budget
