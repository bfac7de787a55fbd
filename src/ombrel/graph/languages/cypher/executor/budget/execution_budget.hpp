#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ombrel/graph/core/budget/ceiling_message.hpp"
#include "ombrel/graph/core/budget/memory_budget.hpp"

namespace ombrel::graph::languages::cypher::executor::budget {

// Success, or the finished message the caller returns as the query's failure.
using GuardResult = std::expected<void, std::string>;

// The failures of an explicit budget and of a counter that would pass 2^64 - 1. The holes of
// the two budget texts are the count, the kind (budget only), the label and the limit.
inline constexpr std::string_view kBudgetTemplate =
    "Query produced {} {} while executing {}, exceeding the max_work_units budget of {}. Add a LIMIT clause or "
    "raise max_work_units.";
inline constexpr std::string_view kCollectionBudgetTemplate =
    "Query consumed {} collection items while executing {}, exceeding the max_work_units budget of {}. Add a LIMIT "
    "clause or raise max_work_units.";
inline constexpr std::string_view kRowOverflowTemplate = "Query row count overflow while executing {}";
inline constexpr std::string_view kCollectionOverflowTemplate = "Query collection items overflow while executing {}";

// The guards of one query: rows held by one operation, collection items built by the whole
// query and work units of a generator, against the caller's max_work_units or, without one,
// the safety ceiling (work units are then unlimited); and the memory the query may take, which
// every row check also samples. Shared by std::shared_ptr between the executor and the query's
// workers: every check may run on any thread; only the counters change. A passing check
// allocates nothing; `label` names the calling operation.
class ExecutionBudget {
 public:
  explicit ExecutionBudget(std::optional<std::uint64_t> max_work_units = std::nullopt,
                           std::optional<std::uint64_t> max_memory_mb = std::nullopt)
      : max_work_units_(max_work_units), memory_(max_memory_mb) {}

  // The operation holds `current` rows and is about to add `additional`.
  [[nodiscard]] GuardResult reserve_rows(std::uint64_t current, std::uint64_t additional,
                                         std::string_view label) const {
    if (additional > UINT64_MAX - current) return std::unexpected(row_overflow(label));
    if (additional >= core::budget::MemoryBudget::kSampleEvery) {
      if (auto within = memory_.check_now(label); !within) return within;
    }
    return check_rows(current + additional, label);
  }
  // The operation holds `current` rows and keeps one more of `bytes` bytes: the row checks of
  // reserve_rows, the row charged to the statement (MemoryBudget::hold_bytes) in place of the
  // sampled memory check.
  [[nodiscard]] GuardResult keep_row(std::uint64_t current, std::uint64_t bytes, std::string_view label) const {
    if (current == UINT64_MAX) return std::unexpected(row_overflow(label));
    if (current + 1 > max_work_units_.value_or(core::budget::kSafetyCeiling)) {
      return std::unexpected(rows_exceeded(current + 1, label));
    }
    return memory_.hold_bytes(bytes, label);
  }
  // The row checks of keep_row alone, with no memory check: for a caller that charges its rows
  // in blocks (BlockCharge).
  [[nodiscard]] GuardResult count_row(std::uint64_t current, std::string_view label) const {
    if (current == UINT64_MAX) return std::unexpected(row_overflow(label));
    if (current + 1 > max_work_units_.value_or(core::budget::kSafetyCeiling)) {
      return std::unexpected(rows_exceeded(current + 1, label));
    }
    return {};
  }
  // The operation holds `count` rows.
  [[nodiscard]] GuardResult check_rows(std::uint64_t count, std::string_view label) const {
    if (count > max_work_units_.value_or(core::budget::kSafetyCeiling)) {
      return std::unexpected(rows_exceeded(count, label));
    }
    return memory_.check(label);
  }
  // The memory the query may take.
  const core::budget::MemoryBudget& memory() const { return memory_; }
  // The query is about to build values of `bytes` bytes (MemoryBudget::reserve_bytes).
  [[nodiscard]] GuardResult reserve_bytes(std::uint64_t bytes, std::string_view label) const {
    return memory_.reserve_bytes(bytes, label);
  }
  // The query keeps `bytes` more bytes until it ends (MemoryBudget::hold_bytes).
  [[nodiscard]] GuardResult hold_bytes(std::uint64_t bytes, std::string_view label) const {
    return memory_.hold_bytes(bytes, label);
  }
  // The query drops `bytes` it was charged before it ends (MemoryBudget::release_bytes).
  void release_bytes(std::uint64_t bytes) const { memory_.release_bytes(bytes); }
  // A generator is about to produce `units` work units.
  [[nodiscard]] GuardResult check_work(std::uint64_t units, std::string_view label) const {
    if (!max_work_units_ || units <= *max_work_units_) return {};
    return std::unexpected(work_exceeded(units, label));
  }
  // Adds `n` items to the query's collection counter and checks the new total; a failing
  // total stays counted, an overflowing addition is refused and leaves the counter alone.
  [[nodiscard]] GuardResult consume_collection(std::uint64_t n, std::string_view label);

  std::optional<std::uint64_t> max_work_units() const { return max_work_units_; }
  // The collection items counted so far.
  std::uint64_t collection_items() const { return collection_items_.load(std::memory_order_relaxed); }

 private:
  static std::string row_overflow(std::string_view label);
  std::string rows_exceeded(std::uint64_t count, std::string_view label) const;
  std::string work_exceeded(std::uint64_t units, std::string_view label) const;
  std::string collection_exceeded(std::uint64_t total, std::string_view label) const;

  std::optional<std::uint64_t> max_work_units_;  // fixed before the query starts
  core::budget::MemoryBudget memory_;
  std::atomic<std::uint64_t> collection_items_{0};
};

}  // namespace ombrel::graph::languages::cypher::executor::budget
