#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::graph::core::budget {

// The failure of a query whose memory grew past its budget; its holes are the budget in MiB,
// the operation, the budget again and the advice.
inline constexpr std::string_view kMemoryBudgetTemplate =
    "Query used more than {} MiB while executing {}, exceeding its memory budget of {} MiB. {}";
// The failure of a query whose allocation failed before its budget was reached; its holes are
// the operation, the budget in MiB and the advice.
inline constexpr std::string_view kAllocationFailedTemplate =
    "Query ran out of memory while executing {}: an allocation failed below its memory budget of {} MiB. {}";
// The advice of both failures: how to narrow the query, and, for a caller that chose the
// budget itself, the setting it chose it with.
inline constexpr std::string_view kNarrowAdvice =
    "Narrow the query: add a LIMIT, filter with a WHERE, or return a count instead of the rows.";
inline constexpr std::string_view kRaiseAdvice =
    "Narrow the query (add a LIMIT, filter with a WHERE, or return a count instead of the rows), or raise "
    "max_memory_mb.";
inline constexpr std::string_view kLowerAdvice =
    "Narrow the query (add a LIMIT, filter with a WHERE, or return a count instead of the rows), or lower "
    "max_memory_mb.";

// The resident memory of the process in bytes (0 when the system does not tell).
std::uint64_t process_resident_bytes();
// Where a budget reads the process's resident bytes: process_resident_bytes, unless a test
// gives a source of its own.
using ResidentBytes = std::uint64_t (*)();
// The default memory budget of a query: half the physical memory, or half of what an
// address-space limit leaves the process when the query starts.
std::uint64_t default_memory_budget_mb();

// How much memory one statement may take. The statement is charged for what it keeps (rows,
// accumulated values, what it writes) where that is made, on whichever thread makes it, and is
// refused once its own charges pass the budget. The process's resident memory stays the last
// guard, for what no charge covers: its charges together with its share of the growth that no
// statement's charges account for, since it started, must stay within the budget too. Only
// live charges count: what a statement gives back, and all it holds when it ends, leaves the
// process's count as its memory leaves the process. That
// growth is counted between two of the statement's measurements (its start the first) and
// shared equally among the statements that measured or started in between, this one included:
// a statement alone counts all of it, and statements at once do not each count all the others'
// (a statement held after it ended measures no more, and shares nothing). Checks measure the
// guard: every kClockEvery-th check reads the clock, and one that finds kSampleGapNs passed
// since the last measurement measures again, so a passing check mostly costs one atomic
// increment and a statement that checks little measures only as it starts.
// Values a statement builds and may drop (texts, lists of an expression) are counted in bytes
// where they are made: every kMeasureBytes of them measure again, and a single value that large
// is weighed before it is made; charges measure every kMeasureBytes as well. A budget that
// refused hands the memory its statement left free back to the system when it ends. Shared by
// the statement's threads; every check and charge may run on any of them.
class MemoryBudget {
 public:
  static constexpr std::uint64_t kClockEvery = 8;
  static constexpr std::int64_t kSampleGapNs = 1'000'000;
  // A step that adds at least this many rows at once measures at once.
  static constexpr std::uint64_t kSampleEvery = 1024;
  static constexpr std::uint64_t kMeasureBytes = std::uint64_t{4} << 20;

  // A budget of `limit_mb` MiB (the default when none, computed only then) from now on, measuring
  // the process through `resident`; its refusals tell to raise max_memory_mb only when the caller
  // chose the budget.
  explicit MemoryBudget(std::optional<std::uint64_t> limit_mb = std::nullopt,
                        ResidentBytes resident = process_resident_bytes);
  ~MemoryBudget();
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Fails with the budget text naming `label` when a sampled check finds the statement grown
  // past the budget.
  [[nodiscard]] std::expected<void, std::string> check(std::string_view label) const;
  // Measures now, whatever the count of checks: for a step that just grew by a large block.
  [[nodiscard]] std::expected<void, std::string> check_now(std::string_view label) const;
  // A step about to build values of `bytes` bytes that it may drop again: counts them, measures
  // when they complete another kMeasureBytes, and for a step of at least kMeasureBytes fails
  // when what the statement holds so far and `bytes` together pass the budget, before anything
  // is made.
  [[nodiscard]] std::expected<void, std::string> reserve_bytes(std::uint64_t bytes, std::string_view label) const {
    if (bytes < kMeasureBytes) {
      const std::uint64_t before = built_bytes_.fetch_add(bytes, std::memory_order_relaxed);
      if ((before + bytes) / kMeasureBytes == before / kMeasureBytes) return {};
      return measure(0, label);
    }
    return measure(bytes, label);
  }
  // Charges the statement for `bytes` it keeps until it ends: fails with the budget text naming
  // `label` once its charges pass the budget, and measures the guard every kMeasureBytes of them.
  [[nodiscard]] std::expected<void, std::string> hold_bytes(std::uint64_t bytes, std::string_view label) const {
    const std::uint64_t before = held_bytes_.fetch_add(bytes, std::memory_order_relaxed);
    const std::uint64_t after = bytes > UINT64_MAX - before ? UINT64_MAX : before + bytes;
    if (after < limit_bytes_ && after / kMeasureBytes == before / kMeasureBytes) return {};
    return charged(after, label);
  }
  // Gives back `bytes` of the statement's charges (at most what it holds), for a buffer it drops
  // before it ends; they leave the process's count of charges too, so that the buffer's memory
  // going back is no credit to the guard of any statement beside it.
  void release_bytes(std::uint64_t bytes) const {
    std::uint64_t held = held_bytes_.load(std::memory_order_relaxed);
    while (!held_bytes_.compare_exchange_weak(held, held - std::min(held, bytes), std::memory_order_relaxed)) {
    }
    unpublish_above(held - std::min(held, bytes));
  }
  // The statement's run ended and gave its working memory back to the heap (what it hands on
  // to its caller may live on): a statement that grew the heap has the heap's free space read
  // now, under an address-space limit, for the next statements' default budgets to find ready.
  void run_ended() const;
  // The failure of an allocation inside operation `label`.
  std::string allocation_failed(std::string_view label) const;

  std::uint64_t limit_mb() const { return limit_mb_; }
  // What the statement has been charged so far, in bytes.
  std::uint64_t held_bytes() const { return held_bytes_.load(std::memory_order_relaxed); }

 private:
  // The budget and the first measurement of a statement starting now.
  struct Start {
    std::uint64_t limit_mb;
    std::int64_t unaccounted;
  };
  static Start start_of(std::optional<std::uint64_t> limit_mb, ResidentBytes resident);
  MemoryBudget(Start start, bool chosen, ResidentBytes resident);
  // Takes out of the process's count of charges what the statement published beyond `held`.
  void unpublish_above(std::uint64_t held) const;
  // Refuses charges of `held` bytes past the budget; else measures the guard.
  std::expected<void, std::string> charged(std::uint64_t held, std::string_view label) const;
  // Measures, counting `coming` more bytes as already held.
  std::expected<void, std::string> measure(std::uint64_t coming, std::string_view label) const;
  // The statement's charges and its share of the growth since the start that no charge covers.
  std::uint64_t own_growth() const;
  // Adds to the statement's share the growth no charge covers since its last measurement, given
  // what is `unaccounted` now (resident bytes less the process's charges), divided among the
  // statements that measured since; marks it as measured now, and returns its share so far.
  std::int64_t shared_growth(std::int64_t unaccounted) const;
  // Takes the statement out of the process's list of running statements, whose front is
  // `latest`, or puts it first, noting it measured at the process's `measurement`-th one.
  void unlist(const MemoryBudget*& latest) const;
  void list_first(const MemoryBudget*& latest, std::uint64_t measurement) const;
  std::expected<void, std::string> refusal(std::string_view label) const;

  std::uint64_t limit_mb_;
  std::uint64_t limit_bytes_;
  bool chosen_;  // the caller gave the limit
  mutable std::atomic<bool> refused_{false};  // a check failed, or an allocation
  mutable std::atomic<std::uint64_t> built_bytes_{0};
  mutable std::atomic<std::uint64_t> held_bytes_{0};
  // How much of held_bytes_ the process's count of charges holds, which tells each other
  // statement how much of the process's growth is this one's; never more than it holds, and
  // nothing once it ended.
  mutable std::atomic<std::uint64_t> published_bytes_{0};
  ResidentBytes resident_;
  // Guarded by the lock of the process's list of running statements:
  mutable std::int64_t unaccounted_at_last_;  // resident bytes less the process's charges, last measured
  mutable std::int64_t shared_ = 0;           // the statement's share of the growth no charge covers
  mutable std::uint64_t measured_at_ = 0;     // the process's count of measurements at its last one
  // Its neighbours in that list, latest measurement first; null at either end.
  mutable const MemoryBudget* later_ = nullptr;
  mutable const MemoryBudget* earlier_ = nullptr;
  mutable std::atomic<std::uint64_t> checks_{0};
  mutable std::atomic<std::int64_t> last_sample_ns_{0};
};

}  // namespace ombrel::graph::core::budget
