#pragma once
// One stargazer screen: the seed's logins profiled from their repositories, then enriched
// with adopter evidence, followers, activity and co-location, within fixed request caps.
#include <expected>
#include <string>
#include <vector>

#include "vireo/screening/calendar.hpp"
#include "vireo/screening/records.hpp"

namespace vireo::screening {

// What a run found, and the configuration it ran with (derived keywords or stack filled in).
struct ScreenRun {
  std::vector<UserProfile> profiles;  // screening order
  ScreenMeta meta;
  ScreenConfig config;
};

// Screens `seed` under `config`, one blocking request at a time on the calling thread. Fails
// only with the repository name's refusal or the stargazer listing's failure; every other
// failure leaves a partial or less enriched result.
[[nodiscard]] std::expected<ScreenRun, std::string> run_screen(const Seed& seed, const ScreenConfig& config,
                                                               const CalendarAnchors& anchors);

}  // namespace vireo::screening
