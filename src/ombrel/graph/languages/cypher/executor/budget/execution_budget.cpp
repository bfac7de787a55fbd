/*
 * Keeps the query-wide collection count, which threads raise together without a lock, and builds
 * the failure texts that the checks ask for only once they have failed.
 */
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"

#include <fmt/format.h>

namespace ombrel::graph::languages::cypher::executor::budget {

GuardResult ExecutionBudget::consume_collection(std::uint64_t n, std::string_view label) {
  std::uint64_t old = collection_items_.load(std::memory_order_relaxed);
  std::uint64_t total = 0;
  // A failed exchange reloads `old`, so the overflow test and the sum are redone against the other
  // thread's total.
  do {
    // Compared by subtraction because `old + n` could wrap: with `old` at 2^64 - 3, an `n` of 2
    // passes and 3 is refused.
    if (n > UINT64_MAX - old) return std::unexpected(fmt::format(kCollectionOverflowTemplate, label));
    total = old + n;
  } while (!collection_items_.compare_exchange_weak(old, total, std::memory_order_relaxed));
  // The limit itself passes: under a budget of 100, 98 + 2 succeeds and 98 + 3 fails.
  if (total <= max_work_units_.value_or(core::budget::kSafetyCeiling)) return {};
  return std::unexpected(collection_exceeded(total, label));
}

std::string ExecutionBudget::row_overflow(std::string_view label) {
  return fmt::format(kRowOverflowTemplate, label);
}

std::string ExecutionBudget::rows_exceeded(std::uint64_t count, std::string_view label) const {
  if (max_work_units_) return fmt::format(kBudgetTemplate, count, "rows", label, *max_work_units_);
  return core::budget::ceiling_message(count, "rows", label, core::budget::kSafetyCeiling);
}

std::string ExecutionBudget::work_exceeded(std::uint64_t units, std::string_view label) const {
  // Needs an explicit budget to dereference; check_work returns early without one.
  return fmt::format(kBudgetTemplate, units, "work units", label, *max_work_units_);
}

std::string ExecutionBudget::collection_exceeded(std::uint64_t total, std::string_view label) const {
  if (max_work_units_) return fmt::format(kCollectionBudgetTemplate, total, label, *max_work_units_);
  return core::budget::ceiling_message(total, "collection items", label, core::budget::kSafetyCeiling);
}

}  // namespace ombrel::graph::languages::cypher::executor::budget
