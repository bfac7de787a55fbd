/*
 * Runs refusal messages through with_caller_advice and compares the whole result. A ceiling
 * refusal, or a memory refusal ending in kNarrowAdvice, comes back with its closing advice
 * replaced by the caller's, while other text passes through unchanged. Each message is built with
 * the budget's own template or ceiling_message, so the cases follow the wording that the guards
 * produce.
 */
#include "ombrel/graph/core/budget/caller_advice.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ombrel/graph/core/budget/ceiling_message.hpp"

namespace ombrel::graph::core::budget {
namespace {

TEST(CallerAdvice, EachRefusalCarriesTheAdviceItsCallerCanFollow) {
  // These two differ in their closing advice alone, so that ending must decide whether the text is
  // rewritten: `memory` takes the stored query advice, `chosen` stays as it is.
  const std::string memory = fmt::format(kMemoryBudgetTemplate, 256, "UNWIND", 256, kNarrowAdvice);
  const std::string chosen = fmt::format(kMemoryBudgetTemplate, 256, "UNWIND", 256, kRaiseAdvice);
  struct Case {
    std::string message;
    std::string_view advice;
    std::string expected;
  };
  const Case cases[] = {
      {ceiling_message(10'000'001, "rows", "MATCH", kSafetyCeiling), kNarrowAdvice,
       "Query materialized 10000001 rows while executing MATCH, exceeding the safety ceiling of 10000000 rows. "
       "Narrow the query: add a LIMIT, filter with a WHERE, or return a count instead of the rows."},
      {"CALL subquery failed: " + ceiling_message(12, "collection items", "collect()", 5), kStoredQueryAdvice,
       "CALL subquery failed: Query materialized 12 collection items while executing collect(), exceeding the "
       "safety ceiling of 5 collection items. " + std::string(kStoredQueryAdvice)},
      {memory, kNarrowAdvice, memory},
      {memory, kStoredQueryAdvice,
       "Query used more than 256 MiB while executing UNWIND, exceeding its memory budget of 256 MiB. " +
           std::string(kStoredQueryAdvice)},
      // A caller that chose its memory budget keeps the setting it chose it with.
      {chosen, kStoredQueryAdvice, chosen},
      {"Query timed out", kNarrowAdvice, "Query timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string shown = with_caller_advice(c.message, c.advice);
    EXPECT_EQ(shown, c.expected);
    // `chosen` is exempt because its kept advice names a max_ setting; the other results must not
    // mention one.
    if (c.message != chosen) {
      EXPECT_EQ(shown.find("max_"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::core::budget
