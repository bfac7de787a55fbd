#include "ombrel/graph/languages/cypher/executor/budget/block_charge.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ombrel/graph/core/budget/ceiling_message.hpp"

namespace ombrel::graph::languages::cypher::executor::budget {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A buffer grown a small piece at a time is charged a block ahead: the statement holds at most a
// block more than its pieces, and is refused within a block of its budget.
TEST(BlockCharge, SmallPiecesAreChargedABlockAheadAndRefusedWithinABlockOfTheBudget) {
  const ExecutionBudget budget(std::nullopt, 4);
  BlockCharge rows(budget, "MATCH");
  ASSERT_TRUE(rows.add(100));
  EXPECT_EQ(budget.memory().held_bytes(), BlockCharge::kBlockBytes);
  std::uint64_t added = 100;
  GuardResult last;
  while (last && added < 8 * kMiB) {
    last = rows.add(136);
    added += 136;
  }
  ASSERT_FALSE(last) << "8 MiB of pieces within 4 MiB";
  EXPECT_EQ(last.error(),
            "Query used more than 4 MiB while executing MATCH, exceeding its memory budget of 4 MiB. Narrow the query "
            "(add a LIMIT, filter with a WHERE, or return a count instead of the rows), or raise max_memory_mb.");
  EXPECT_GE(added + BlockCharge::kBlockBytes, 4 * kMiB);
  EXPECT_LE(added, 4 * kMiB);
}

// A piece larger than a block is charged whole; release gives back every byte the buffer was
// charged, those it adopted from other threads too, and leaves the statement's other charges.
TEST(BlockCharge, ReleaseGivesBackWhatTheBufferWasChargedAndNothingElse) {
  const ExecutionBudget budget(std::nullopt, 64);
  ASSERT_TRUE(budget.hold_bytes(5 * kMiB, "collect()"));
  BlockCharge sort(budget, "ORDER BY");
  ASSERT_TRUE(sort.add(40 * kMiB));
  EXPECT_EQ(budget.memory().held_bytes(), 45 * kMiB);
  ASSERT_TRUE(budget.hold_bytes(3 * kMiB, "ORDER BY"));  // a worker's keys
  sort.adopt(3 * kMiB);
  EXPECT_FALSE(sort.add(20 * kMiB)) << "68 MiB of charges within 64 MiB";
  sort.release();
  EXPECT_EQ(budget.memory().held_bytes(), 5 * kMiB);
  EXPECT_TRUE(sort.add(40 * kMiB)) << "what was given back is room again";
}

// keep_row makes the row checks of ExecutionBudget::keep_row before it charges.
TEST(BlockCharge, KeepRowCountsRowsAgainstTheWorkBudget) {
  const ExecutionBudget budget(5, 64);
  BlockCharge rows(budget, "MATCH");
  EXPECT_TRUE(rows.keep_row(4, 136));
  const auto refused = rows.keep_row(5, 136);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Query produced 6 rows while executing MATCH, exceeding the max_work_units budget of 5. Add a LIMIT clause "
            "or raise max_work_units.");
  const ExecutionBudget unlimited;
  BlockCharge ceiling(unlimited, "MATCH");
  EXPECT_EQ(ceiling.keep_row(core::budget::kSafetyCeiling, 136).error(),
            core::budget::ceiling_message(core::budget::kSafetyCeiling + 1, "rows", "MATCH", core::budget::kSafetyCeiling));
  EXPECT_EQ(ceiling.keep_row(UINT64_MAX, 136).error(), "Query row count overflow while executing MATCH");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::budget
