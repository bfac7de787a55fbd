#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor
namespace ombrel::graph::languages::cypher::executor::budget {
class ExecutionBudget;
}  // namespace ombrel::graph::languages::cypher::executor::budget

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

// What stops a rule runner early: the query's deadline and cancel flag, polled while it walks,
// and its budget, checked as its rows grow, so that a long walk neither outlives the caller's
// deadline nor gathers rows the CALL would refuse anyway. A default guard stops nothing. One
// runner on one thread uses it; it borrows the executor's flag and budget.
class RuleGuard {
 public:
  RuleGuard() = default;
  // `budget` may be null: no row checks. `procedure` names the call in the budget's texts.
  RuleGuard(InterruptContext interrupt, const budget::ExecutionBudget* budget, std::string_view procedure);
  // The guard of a CALL of `procedure` on `executor`: its deadline, cancel flag and budget.
  static RuleGuard for_call(const CypherExecutor& executor, std::string_view procedure);
  // A copy that keeps the deadline and cancel flag but checks no rows: for the work whose rows
  // are only counted, never returned.
  RuleGuard without_budget() const;

  // Counts one node or edge visited; before the first and every 4096th, fails with the timeout
  // text past the deadline, else with "Query cancelled" when the flag is set.
  [[nodiscard]] std::expected<void, std::string> tick() {
    if ((visits_++ & (kStride - 1)) != 0) return {};
    return check_interrupt(interrupt_);
  }
  // The CALL's checks of a result of `count` rows: the max_work_units budget in work units,
  // then the row ceiling, labelled "CALL {procedure}". Passes without a budget.
  [[nodiscard]] std::expected<void, std::string> rows(std::size_t count) const;
  // The row checks of a list that has just grown to `count` entries: rows(count) when `count`
  // is a multiple of 4096, else nothing.
  [[nodiscard]] std::expected<void, std::string> grown_to(std::size_t count) const;
  // Appends `row`, running rows() whenever the list reaches a multiple of 4096 rows.
  [[nodiscard]] std::expected<void, std::string> append(std::vector<ResultRow>& list, ResultRow row) const;

 private:
  static constexpr std::uint64_t kStride = 4096;

  InterruptContext interrupt_;
  const budget::ExecutionBudget* budget_ = nullptr;  // may be null: no row checks; not owned
  std::string procedure_;
  std::uint64_t visits_ = 0;
};

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
