/*
 * Thins the row checks for rule runners: append() and grown_to() pass on to rows() at multiples of
 * kStride, and rows() hands the count to check_procedure_rows. Rows gathered after the last
 * multiple stay unchecked until the runner calls rows() itself with the final count.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"

#include <utility>

#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/call_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

RuleGuard::RuleGuard(InterruptContext interrupt, const budget::ExecutionBudget* budget, std::string_view procedure)
    : interrupt_(interrupt), budget_(budget), procedure_(procedure) {}

RuleGuard RuleGuard::for_call(const CypherExecutor& executor, std::string_view procedure) {
  return RuleGuard(executor.interrupt_context(), executor.budget.get(), procedure);
}

RuleGuard RuleGuard::without_budget() const {
  // The copy also takes over visits_; from here on the two guards count apart.
  RuleGuard copy = *this;
  copy.budget_ = nullptr;
  return copy;
}

std::expected<void, std::string> RuleGuard::rows(std::size_t count) const {
  if (budget_ == nullptr) return {};
  return check_procedure_rows(*budget_, count, procedure_);
}

std::expected<void, std::string> RuleGuard::grown_to(std::size_t count) const {
  if (count % kStride != 0) return {};
  return rows(count);
}

std::expected<void, std::string> RuleGuard::append(std::vector<ResultRow>& list, ResultRow row) const {
  // Pushed before the check, so the count includes this row: the 4096th row triggers the first
  // one.
  list.push_back(std::move(row));
  return grown_to(list.size());
}

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
