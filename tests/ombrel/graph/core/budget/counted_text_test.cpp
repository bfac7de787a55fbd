/*
 * Appends pieces to a text through append_within under a 1 MiB budget and under none, checking
 * both the verdict and the length left behind. A refusal comes back as the error text and must
 * leave the string as it was.
 */
#include "ombrel/graph/core/budget/counted_text.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/core/budget/memory_budget.hpp"

namespace ombrel::graph::core::budget {
namespace {

TEST(CountedText, GrowthPastTheBudgetIsRefusedBeforeTheTextGrows) {
  const MemoryBudget budget(1);
  // One byte more than kMeasureBytes, and refused under the 1 MiB budget; the null budget case
  // appends the same piece, so size alone refuses nothing.
  const std::string big(MemoryBudget::kMeasureBytes + 1, 'x');
  struct Case {
    const char* name;
    const MemoryBudget* budget;
    std::string_view piece;
    bool appended;
  };
  for (const Case& c : {Case{"a small piece", &budget, "abc", true}, Case{"a piece past the budget", &budget, big, false},
                        Case{"no budget", nullptr, big, true}}) {
    SCOPED_TRACE(c.name);
    std::string text = "head,";
    const auto added = append_within(text, c.piece, c.budget, "FORMAT CSV output");
    EXPECT_EQ(added.has_value(), c.appended);
    // 5 is the length of "head,": "abc" gives 8, a refused piece leaves 5.
    EXPECT_EQ(text.size(), 5 + (c.appended ? c.piece.size() : 0));
    if (!added) {
      EXPECT_EQ(added.error(),
                "Query used more than 1 MiB while executing FORMAT CSV output, exceeding its memory budget of 1 MiB. "
                "Narrow the query (add a LIMIT, filter with a WHERE, or return a count instead of the rows), or raise "
                "max_memory_mb.");
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::core::budget
