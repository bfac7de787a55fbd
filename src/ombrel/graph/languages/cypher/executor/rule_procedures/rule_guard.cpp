/*
 * Holds the rows a rule procedure gathers to the execution budget, labelling each charge with the
 * procedure's name.
 */
#include "ombrel/graph/languages/cypher/executor/rule_procedures/rule_guard.hpp"

#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

RuleGuard::RuleGuard(InterruptContext interrupt, const budget::ExecutionBudget* budget, std::string_view procedure)
    : interrupt_(interrupt), budget_(budget), label_(fmt::format("CALL {}", procedure)) {}

RuleGuard RuleGuard::for_call(const CypherExecutor& executor, std::string_view procedure) {
  // The budget is borrowed as a plain pointer, so the guard must not outlive it.
  return RuleGuard(executor.interrupt_context(), executor.budget.get(), procedure);
}

std::expected<void, std::string> RuleGuard::rows(std::size_t count) const {
  // Without a budget nothing is limited.
  if (budget_ == nullptr) return {};
  if (auto work = budget_->check_work(count, label_); !work) return work;
  return budget_->check_rows(count, label_);
}

std::expected<void, std::string> RuleGuard::append(std::vector<ResultRow>& list, ResultRow row) const {
  list.push_back(std::move(row));
  // The full count is checked only at multiples of kStride; rows added after the last multiple
  // need a closing call to rows().
  if (list.size() % kStride != 0) return {};
  return rows(list.size());
}

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
