/*
 * Checks when counts of rows, work units and collected items are refused, and the exact text of
 * each refusal. The table gives each case a fresh budget and a single call, so no count carries
 * over between cases. The two later tests make several calls on one budget, because
 * consume_collection adds to a total kept inside it: first in sequence, then from two threads at
 * once. A budget that is set takes the place of the safety ceiling of 10,000,000, whether it is
 * lower or higher.
 */
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace ombrel::graph::languages::cypher::executor::budget {
namespace {

constexpr std::uint64_t kMax = UINT64_MAX;

TEST(ExecutionBudget, Table) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> max_work_units;
    std::function<GuardResult(ExecutionBudget&)> check;
    std::string error;  // empty: passes
  };
  // reserve_rows takes the rows already held and the rows to add, and a sum equal to the limit
  // passes: 9,999,999 + 1 reaches the ceiling, 10,000,000 + 1 goes past it. An overflowing sum has
  // its own error: 3 + (2^64 - 3) wraps to 0, which a plain comparison would let through a budget
  // of 5. check_work applies no ceiling, so even the largest count passes when no budget is set.
  const Case cases[] = {
      {"ceiling reached exactly", std::nullopt, [](auto& b) { return b.reserve_rows(9'999'999, 1, "UNWIND"); }, ""},
      {"one past the ceiling", std::nullopt, [](auto& b) { return b.reserve_rows(10'000'000, 1, "UNWIND"); },
       core::budget::ceiling_message(10'000'001, "rows", "UNWIND", 10'000'000)},
      {"one past the budget", 5, [](auto& b) { return b.reserve_rows(5, 1, "MATCH"); },
       "Query produced 6 rows while executing MATCH, exceeding the max_work_units budget of 5. Add a LIMIT clause "
       "or raise max_work_units."},
      {"budget reached exactly", 5, [](auto& b) { return b.reserve_rows(4, 1, "MATCH"); }, ""},
      {"one row over a zero budget", 0, [](auto& b) { return b.check_rows(1, "UNION"); },
       "Query produced 1 rows while executing UNION, exceeding the max_work_units budget of 0. Add a LIMIT clause "
       "or raise max_work_units."},
      {"budget above the ceiling", 20'000'000, [](auto& b) { return b.check_rows(15'000'000, "MATCH join"); }, ""},
      {"sum past 2^64 - 1", std::nullopt, [](auto& b) { return b.reserve_rows(kMax, 1, "MATCH join"); },
       "Query row count overflow while executing MATCH join"},
      {"sum past 2^64 - 1 under a budget", 5, [](auto& b) { return b.reserve_rows(3, kMax - 2, "MATCH"); },
       "Query row count overflow while executing MATCH"},
      {"rows past the ceiling", std::nullopt, [](auto& b) { return b.check_rows(kMax, "spatial join"); },
       core::budget::ceiling_message(kMax, "rows", "spatial join", 10'000'000)},
      {"work without a budget", std::nullopt, [](auto& b) { return b.check_work(kMax, "range()"); }, ""},
      {"work at the budget", 10, [](auto& b) { return b.check_work(10, "range()"); }, ""},
      {"work past the budget", 10, [](auto& b) { return b.check_work(11, "range()"); },
       "Query produced 11 work units while executing range(), exceeding the max_work_units budget of 10. Add a "
       "LIMIT clause or raise max_work_units."},
      {"collection past the budget", 3, [](auto& b) { return b.consume_collection(4, "collect()"); },
       "Query consumed 4 collection items while executing collect(), exceeding the max_work_units budget of 3. Add "
       "a LIMIT clause or raise max_work_units."},
      {"collection past the ceiling", std::nullopt,
       [](auto& b) { return b.consume_collection(10'000'001, "INTERSECT right-side hash set"); },
       core::budget::ceiling_message(10'000'001, "collection items", "INTERSECT right-side hash set", 10'000'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutionBudget budget(c.max_work_units);
    const GuardResult result = c.check(budget);
    if (c.error.empty()) {
      // The streamed text is evaluated just when the expectation fails, so error() is not read
      // from a result that holds a value.
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(ExecutionBudget, CollectionCounterSumsOverTheQuery) {
  ExecutionBudget budget(10);
  EXPECT_TRUE(budget.consume_collection(6, "collect()").has_value());
  EXPECT_TRUE(budget.consume_collection(4, "range()").has_value());
  const GuardResult over = budget.consume_collection(1, "collect()");
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().starts_with("Query consumed 11 collection items while executing collect(),"));
  EXPECT_EQ(budget.collection_items(), 11u) << "a failing total stays counted";

  // The total stands at 11, so adding 2^64 - 6 wraps to 5, which is under the budget of 10.
  // Comparing the wrapped sum would accept it, so the overflow has to be caught on its own.
  const GuardResult overflow = budget.consume_collection(kMax - 5, "EXCEPT right-side hash set");
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error(), "Query collection items overflow while executing EXCEPT right-side hash set");
  EXPECT_EQ(budget.collection_items(), 11u) << "an overflowing addition is refused";
}

TEST(ExecutionBudget, TwoThreadsPastTheCeilingFailOnceWithTheWholeTotal) {
  // A single run may happen to put one thread wholly before the other, so the race is repeated. A
  // lost update would leave 6,000,000 and let both calls pass.
  for (int round = 0; round < 100; ++round) {
    ExecutionBudget budget;
    GuardResult results[2];
    {
      // The end of the block joins both threads, so the results are read after they are written;
      // each thread writes its own element.
      std::jthread first([&] { results[0] = budget.consume_collection(6'000'000, "collect()"); });
      std::jthread second([&] { results[1] = budget.consume_collection(6'000'000, "collect()"); });
    }
    // Whichever addition lands second takes the total from 6,000,000 to 12,000,000 and fails, so
    // exactly one call may fail.
    ASSERT_NE(results[0].has_value(), results[1].has_value()) << "round " << round;
    const GuardResult& failed = results[0].has_value() ? results[1] : results[0];
    EXPECT_EQ(failed.error(), core::budget::ceiling_message(12'000'000, "collection items", "collect()", 10'000'000));
    EXPECT_EQ(budget.collection_items(), 12'000'000u);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::budget
