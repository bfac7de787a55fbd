/*
 * Checks that a RuleGuard ends a rule run with the message that fits its cause: a past deadline, a
 * set cancel flag or an exceeded work budget. The runners are called directly on small in-memory
 * graphs with the guard as last argument, and the same calls under a looser or default guard
 * succeed. The last test takes the guard from an executor's own fields instead of building it by
 * hand.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/structural_rules.hpp"
#include "rule_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {
namespace {

using namespace testing;

// One shared runner signature lets a single loop drive them all. The name serves as the failure
// trace and as the procedure name given to the guard.
struct GuardedRunner {
  const char* name;
  RuleRows (*run)(const DirGraph&, const CallParams&, std::span<const ast::YieldItem>, RuleGuard);
  std::vector<ast::YieldItem> yields;
};

// The YIELD lists differ because cycle_2step binds a pair of nodes and the others a single one.
std::vector<GuardedRunner> guarded_runners() {
  const auto node = yields_of({{"node", ""}});
  return {{"orphan_node", execute_orphan_node, node},
          {"cycle_2step", execute_cycle_2step, yields_of({{"node_a", ""}, {"node_b", ""}})},
          {"missing_required_edge", execute_missing_required_edge, node},
          {"missing_inbound_edge", execute_missing_inbound_edge, node}};
}

TEST(RuleGuard, StopsEveryRunnerBeforeAnyRow) {
  RuleGraph fixture(RuleStorage::Memory, {"A", "A", "A"}, {{0, 1, "L"}, {1, 0, "L"}});
  // One parameter set serves all the runners; orphan_node needs just the type, as the next test
  // shows.
  const CallParams params = rule_params_of({{"type", Value::string("A")}, {"edge", Value::string("L")}});
  const std::atomic<bool> cancelled{true};
  for (const RuleStop& stop : rule_stops(cancelled)) {
    SCOPED_TRACE(stop.name);
    for (const GuardedRunner& runner : guarded_runners()) {
      SCOPED_TRACE(runner.name);
      const RuleRows rows = runner.run(fixture.graph(), params, runner.yields, RuleGuard(stop.interrupt, nullptr, runner.name));
      ASSERT_FALSE(rows.has_value());
      EXPECT_EQ(rows.error(), stop.expected);
      // The same call without limits must succeed, which proves that the failure above came from
      // the guard and not from the parameters or columns.
      EXPECT_TRUE(runner.run(fixture.graph(), params, runner.yields, RuleGuard{}).has_value()) << "unguarded";
    }
  }
}

TEST(RuleGuard, ChecksTheBudgetAsRowsGrow) {
  // Without edges every node is an orphan, so a full run yields 10,000 rows.
  const std::vector<std::string_view> types(10'000, "A");
  RuleGraph fixture(RuleStorage::Memory, types, {});
  const CallParams params = rule_params_of({{"type", Value::string("A")}});
  const auto node = yields_of({{"node", ""}});

  const budget::ExecutionBudget tight(5000);
  const RuleRows refused = execute_orphan_node(fixture.graph(), params, node, RuleGuard({}, &tight, "orphan_node"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Query produced 8192 work units while executing CALL orphan_node, exceeding the max_work_units budget of "
            "5000. Add a LIMIT clause or raise max_work_units.");

  // A count equal to the limit is accepted; refusal needs one more.
  const budget::ExecutionBudget roomy(10'000);
  const RuleRows kept = execute_orphan_node(fixture.graph(), params, node, RuleGuard({}, &roomy, "orphan_node"));
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(kept->size(), 10'000u) << "the limit itself passes";

  // The check at 8192 rows passes under 9,999, so this limit can be caught only by the check on
  // the final count of 10,000.
  const budget::ExecutionBudget just_under(9'999);
  const RuleRows over = execute_orphan_node(fixture.graph(), params, node, RuleGuard({}, &just_under, "orphan_node"));
  ASSERT_FALSE(over.has_value()) << "the final count is checked too";
  EXPECT_NE(over.error().find("Query produced 10000 work units"), std::string::npos) << over.error();
}

TEST(RuleGuard, ForCallTakesTheExecutorsLimits) {
  RuleGraph fixture(RuleStorage::Memory, {"A", "A"}, {});
  const QueryParams query_params;
  auto executor = CypherExecutor::with_params(fixture.graph(), query_params, std::nullopt);
  const std::atomic<bool> cancelled{true};
  // The executor keeps the flag's address. Both limits are set on it before for_call builds the
  // guard from them.
  executor.cancel = &cancelled;
  const CallParams params = rule_params_of({{"type", Value::string("A")}});
  const auto node = yields_of({{"node", ""}});
  const RuleRows stopped =
      execute_orphan_node(fixture.graph(), params, node, RuleGuard::for_call(executor, "orphan_node"));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), kQueryCancelledMessage);

  // The flag itself is still true, so it has to be detached first; otherwise cancellation would
  // stop the run before the budget could.
  executor.cancel = nullptr;
  // Two unlinked nodes give two rows against a limit of one. That is far below 8192, so the final
  // count is what refuses them.
  executor.budget = std::make_shared<budget::ExecutionBudget>(1);
  const RuleRows refused =
      execute_orphan_node(fixture.graph(), params, node, RuleGuard::for_call(executor, "orphan_node"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Query produced 2 work units while executing CALL orphan_node, exceeding the max_work_units budget of 1. "
            "Add a LIMIT clause or raise max_work_units.");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
