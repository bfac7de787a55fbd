// How statements at once share the growth of the process that no charge covers, measured from a
// resident size the test sets: the arithmetic of the guard, without the allocator's own growth.
#include "ombrel/graph/core/budget/memory_budget.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::graph::core::budget {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The process's resident bytes, as the steps grow and shrink it.
std::atomic<std::uint64_t> set_resident_bytes{std::uint64_t{8} << 30};
std::uint64_t read_set_resident_bytes() { return set_resident_bytes.load(); }

enum class Then { kStarts, kPasses, kRefused, kEnds };

// The process grows by `grown_mib` (shrinks when negative), then `statement` is charged
// `charged_mib` (a multiple of 4, so that the charge measures) or, with none, measures; a
// statement starts at its first step. kStarts: it starts, and the process grows, but it does
// not measure. kEnds: it passes and ends.
struct Step {
  std::size_t statement;
  std::int64_t grown_mib;
  std::uint64_t charged_mib;
  Then then;
};

struct Case {
  const char* name;
  std::array<std::uint64_t, 4> budgets_mib;
  std::vector<Step> steps;
};

constexpr std::array<std::uint64_t, 4> kSixtyFourEach = {64, 64, 64, 64};

// Each of four statements keeps 20 MiB it is charged for, then grows the process by 10 MiB no
// charge covers in each of four rounds in turn: 160 MiB in all, at most 40 of it any statement's share.
std::vector<Step> four_keeping_rows() {
  std::vector<Step> steps;
  for (std::size_t s = 0; s < 4; ++s) steps.push_back({s, 20, 20, Then::kPasses});
  for (int round = 0; round < 4; ++round) {
    for (std::size_t s = 0; s < 4; ++s) steps.push_back({s, 10, 0, Then::kPasses});
  }
  return steps;
}

// Four statements that charge nothing grow the process by 24 MiB each in turn: a statement's
// share of what grew since it last measured is a quarter, and the third round takes the later
// two past 64 MiB (66 and 72).
std::vector<Step> four_growing_uncharged() {
  std::vector<Step> steps;
  for (std::size_t s = 0; s < 4; ++s) steps.push_back({s, 0, 0, Then::kPasses});
  for (int round = 0; round < 3; ++round) {
    for (std::size_t s = 0; s < 4; ++s) {
      steps.push_back({s, 24, 0, round == 2 && s >= 2 ? Then::kRefused : Then::kPasses});
    }
  }
  return steps;
}

const Case kCases[] = {
    {"alone, its charges and the growth no charge covers count up to its budget",
     kSixtyFourEach,
     {{0, 0, 0, Then::kPasses}, {0, 20, 20, Then::kPasses}, {0, 43, 0, Then::kPasses}, {0, 1, 0, Then::kRefused}}},
    {"four at once within their budgets do not count each other's growth", kSixtyFourEach, four_keeping_rows()},
    {"four at once growing what no charge covers are refused by their shares", kSixtyFourEach,
     four_growing_uncharged()},
    {"charges past the budget are refused whatever the others free",
     kSixtyFourEach,
     {{0, 0, 0, Then::kPasses},
      {1, 0, 0, Then::kPasses},
      {2, 0, 0, Then::kPasses},
      {3, 0, 0, Then::kPasses},
      {1, -400, 0, Then::kPasses},
      {0, 60, 60, Then::kPasses},
      {0, 4, 4, Then::kRefused}}},
    {"a statement that no longer measures shares nothing of the growth after",
     kSixtyFourEach,
     {{0, 0, 0, Then::kPasses},
      {1, 0, 0, Then::kPasses},
      {0, 0, 0, Then::kPasses},
      {0, 63, 0, Then::kPasses},
      {0, 1, 0, Then::kRefused}}},
    {"the growth before a statement started is not its own",
     kSixtyFourEach,
     {{0, 0, 0, Then::kPasses}, {0, 100, 0, Then::kRefused}, {1, 0, 0, Then::kPasses}, {1, 60, 0, Then::kPasses}}},
    {"statements that started at once share what grew before any measured",
     kSixtyFourEach,
     {{0, 0, 0, Then::kStarts},
      {1, 0, 0, Then::kStarts},
      {2, 0, 0, Then::kStarts},
      {3, 0, 0, Then::kStarts},
      {0, 200, 0, Then::kPasses},
      {1, 0, 0, Then::kPasses},
      {2, 0, 0, Then::kPasses},
      {3, 0, 0, Then::kPasses}}},
    {"a statement that ended shares the growth it measured beside",
     {64, 256, 64, 64},
     {{0, 0, 0, Then::kPasses}, {1, 0, 0, Then::kPasses}, {1, 100, 0, Then::kEnds}, {0, 0, 0, Then::kPasses}}},
};

TEST(MemoryBudgetShares, GrowthNoChargeCoversAmongTheStatementsThatMeasuredBesideEachOther) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::array<std::optional<MemoryBudget>, 4> statements;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(i);
      std::optional<MemoryBudget>& statement = statements.at(step.statement);
      if (!statement) statement.emplace(c.budgets_mib.at(step.statement), read_set_resident_bytes);
      set_resident_bytes += static_cast<std::uint64_t>(step.grown_mib) * kMiB;
      if (step.then == Then::kStarts) continue;
      const std::expected<void, std::string> said = step.charged_mib > 0
                                                        ? statement->hold_bytes(step.charged_mib * kMiB, "MATCH")
                                                        : statement->check_now("MATCH");
      EXPECT_EQ(said.has_value(), step.then != Then::kRefused) << (said ? std::string("passed") : said.error());
      if (step.then == Then::kEnds) statement.reset();
    }
  }
}

enum class Frees { kReleasedBeforeTheEnd, kAtTheEnd };

// How far a statement of 64 MiB grows by what no charge covers, in steps of 8 MiB, before its
// guard refuses it, after `others` statements beside it each charged 512 MiB and freed it
// again, the growing one measuring after each; 0 when it is never refused within 50 steps.
std::int64_t growth_refused_beside_frees(std::size_t others, Frees frees) {
  constexpr std::int64_t kStepMib = 8;
  constexpr std::uint64_t kChargeMib = 512;
  const MemoryBudget growing(64, read_set_resident_bytes);
  std::vector<std::optional<MemoryBudget>> beside(others);
  for (std::optional<MemoryBudget>& other : beside) {
    other.emplace(1024, read_set_resident_bytes);
    set_resident_bytes += kChargeMib * kMiB;
    EXPECT_TRUE(other->hold_bytes(kChargeMib * kMiB, "collect()"));
    EXPECT_TRUE(growing.check_now("MATCH"));
    set_resident_bytes -= kChargeMib * kMiB;
    if (frees == Frees::kReleasedBeforeTheEnd) {
      other->release_bytes(kChargeMib * kMiB);
    } else {
      other.reset();
    }
    EXPECT_TRUE(growing.check_now("MATCH"));
  }
  for (std::int64_t grown = kStepMib; grown <= 50 * kStepMib; grown += kStepMib) {
    set_resident_bytes += static_cast<std::uint64_t>(kStepMib) * kMiB;
    if (!growing.check_now("MATCH")) return grown;
  }
  return 0;
}

// Another statement's charge that leaves the process as its buffer is freed, before that
// statement ends or as it ends, is no credit to a statement growing beside it: the growth no
// charge covers is refused within half again its budget, however many free beside it.
TEST(MemoryBudgetShares, OthersFreeingWhatTheyChargedLendNothingToAStatementGrowingBesideThem) {
  const struct {
    const char* name;
    std::size_t others;
    Frees frees;
  } cases[] = {
      {"one releasing before its end", 1, Frees::kReleasedBeforeTheEnd},
      {"one freeing as it ends", 1, Frees::kAtTheEnd},
      {"twenty releasing before their ends", 20, Frees::kReleasedBeforeTheEnd},
      {"twenty freeing as they end", 20, Frees::kAtTheEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t refused_at = growth_refused_beside_frees(c.others, c.frees);
    EXPECT_GT(refused_at, 0) << "400 MiB grew beside the frees under 64 MiB";
    EXPECT_LE(refused_at, 96) << "refused only past half again its budget";
  }
}

// What the guard refuses with is the budget's text, naming the step that measured.
TEST(MemoryBudgetShares, ARefusalByGrowthNamesTheBudgetAndTheStep) {
  const MemoryBudget budget(16, read_set_resident_bytes);
  set_resident_bytes += 16 * kMiB;
  const auto refused = budget.check_now("ORDER BY");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Query used more than 16 MiB while executing ORDER BY, exceeding its memory budget of 16 MiB. Narrow the "
            "query (add a LIMIT, filter with a WHERE, or return a count instead of the rows), or raise "
            "max_memory_mb.");
}

}  // namespace
}  // namespace ombrel::graph::core::budget
