#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vireo/screening/calendar.hpp"
#include "vireo/screening/records.hpp"

namespace vireo::screening {

// The detail tier of a population of `n` profiles: up to 40 Small, up to 150 Medium, up to
// 1000 Large, beyond that Extreme.
Scale scale_for(std::size_t n);

// The sectioned report on a screen for an AI agent: header, adopters, either the lenses or the
// selection view, the cohort table and detail blocks, and the drill-down keys. `target` is the
// screen's key; `anchors` date the quality lens.
std::string build_overview(std::string_view target, const std::vector<UserProfile>& profiles, const ScreenMeta& meta,
                           const ScreenConfig& config, const std::optional<Selection>& selection,
                           const CalendarAnchors& anchors);

}  // namespace vireo::screening
