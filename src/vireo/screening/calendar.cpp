/*
 * Turns a year into zero-padded date strings for the scoring to compare with, and reads the
 * current UTC year from a replaceable clock.
 */
#include "vireo/screening/calendar.hpp"

#include <chrono>

#include <fmt/format.h>

namespace vireo::screening {

CalendarAnchors anchors_for_year(int year) {
  // For 2026, dormant_before is "2024-01-01" and old_window is "2023-01".
  return CalendarAnchors{
      .dormant_before = fmt::format("{:04}-01-01", year - 2),
      .fresh_window = fmt::format("{:04}-01", year),
      .recent_window = fmt::format("{:04}-01", year - 1),
      .old_window = fmt::format("{:04}-01", year - 3),
      .preset_since = fmt::format("{:04}-01-01", year - 1),
  };
}

std::int64_t system_unix_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

int utc_year(const UnixClock& clock) {
  using namespace std::chrono;
  // floor rounds down before 1970 as well: -1 second falls on 1969-12-31, not on 1970-01-01.
  const sys_days day = floor<days>(sys_seconds(seconds(clock())));
  return static_cast<int>(year_month_day(day).year());
}

}  // namespace vireo::screening
