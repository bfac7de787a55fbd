/*
 * Pins the dates that screening derives from a year, shows one repository changing archetype as
 * that year moves, and checks how a clock reading in Unix seconds becomes a UTC year.
 */
#include "vireo/screening/calendar.hpp"

#include <gtest/gtest.h>

#include "vireo/screening/scoring.hpp"

namespace vireo::screening {
namespace {

TEST(CalendarAnchors, FollowTheYear) {
  const CalendarAnchors y2026 = anchors_for_year(2026);
  EXPECT_EQ(y2026.dormant_before, "2024-01-01");
  EXPECT_EQ(y2026.fresh_window, "2026-01");
  EXPECT_EQ(y2026.recent_window, "2025-01");
  EXPECT_EQ(y2026.old_window, "2023-01");
  EXPECT_EQ(y2026.preset_since, "2025-01-01");
  const CalendarAnchors y2030 = anchors_for_year(2030);
  EXPECT_EQ(y2030.dormant_before, "2028-01-01");
  EXPECT_EQ(y2030.fresh_window, "2030-01");
  EXPECT_EQ(y2030.recent_window, "2029-01");
  EXPECT_EQ(y2030.old_window, "2027-01");
  EXPECT_EQ(y2030.preset_since, "2029-01-01");
}

TEST(CalendarAnchors, DormantMovesWithTheYear) {
  RepoLite repo;
  repo.name = "tool";
  repo.pushed_at = "2027-06-01";
  const ScreenConfig config;
  // A push on 2027-06-01 lies before the 2030 cutoff of 2028-01-01, so the user is Dormant; the
  // 2026 cutoff is 2024-01-01, and the same repository then makes a Casual.
  EXPECT_EQ(profile_user("u", {repo}, false, config, anchors_for_year(2030)).archetype, Archetype::kDormant);
  EXPECT_EQ(profile_user("u", {repo}, false, config, anchors_for_year(2026)).archetype, Archetype::kCasual);
}

TEST(CalendarAnchors, YearFromTheClock) {
  EXPECT_EQ(utc_year([] { return std::int64_t{1767225599}; }), 2025);  // 2025-12-31T23:59:59Z
  EXPECT_EQ(utc_year([] { return std::int64_t{1767225600}; }), 2026);  // 2026-01-01T00:00:00Z
  EXPECT_EQ(utc_year([] { return std::int64_t{0}; }), 1970);
  // Without a clock argument the result moves on with time, so a lower bound is checked.
  EXPECT_GE(utc_year(), 2026);
}

}  // namespace
}  // namespace vireo::screening
