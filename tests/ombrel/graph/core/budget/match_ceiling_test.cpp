/*
 * Pins the text a row ceiling refuses with, the limit a MatchCeiling takes by default, and the
 * same wording from ceiling_message for another unit.
 */
#include "ombrel/graph/core/budget/match_ceiling.hpp"

#include <gtest/gtest.h>

namespace ombrel::graph::core::budget {
namespace {

TEST(MatchCeiling, ExceededGivesTheWholeCeilingText) {
  const MatchCeiling ceiling{.label = "OPTIONAL MATCH expansion", .limit = 10'000'000};
  // The count passed in is reported as it is, one past the limit here, and the label names the
  // step.
  EXPECT_EQ(ceiling.exceeded(10'000'001),
            "Query materialized 10000001 rows while executing OPTIONAL MATCH expansion, exceeding the safety ceiling "
            "of 10000000 rows that applies when no max_work_units is set. Add a LIMIT clause, or set an explicit "
            "max_work_units (per query: max_work_units=\u2026; per graph or session: set_default_max_work_units(\u2026)) "
            "to choose your own ceiling.");
  EXPECT_EQ(MatchCeiling{.label = "MATCH join"}.limit, kSafetyCeiling);
  // The unit appears after the count and again after the limit, so both places must change from
  // rows; starts_with leaves out the advice already compared in full above.
  EXPECT_TRUE(ceiling_message(12, "collection items", "collect()", 5)
                  .starts_with("Query materialized 12 collection items while executing collect(), exceeding the "
                               "safety ceiling of 5 collection items that applies"));
}

}  // namespace
}  // namespace ombrel::graph::core::budget
