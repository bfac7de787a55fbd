#pragma once
#include <cstdint>
#include <functional>
#include <string>

// The dates the scoring compares with, moving with the current year so that the cohorts and the
// quality windows keep their meaning as time passes.
namespace vireo::screening {

struct CalendarAnchors {
  std::string dormant_before;  // a latest push before this date is dormant
  std::string fresh_window;    // a push from this month on scores +2 in repo_quality
  std::string recent_window;   // +1
  std::string old_window;      // 0; anything older -2
  std::string preset_since;    // the active_since of the presets that ask for active people
};

// The anchors of UTC year `year`: dormant before "(Y-2)-01-01", the windows "Y-01", "(Y-1)-01"
// and "(Y-3)-01", and the preset date "(Y-1)-01-01".
CalendarAnchors anchors_for_year(int year);

// A clock in Unix seconds; tests inject a fixed one.
using UnixClock = std::function<std::int64_t()>;
std::int64_t system_unix_seconds();
// The UTC year at the clock's current time.
int utc_year(const UnixClock& clock = system_unix_seconds);

}  // namespace vireo::screening
