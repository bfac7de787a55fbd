#pragma once
#include <string>
#include <vector>

#include "vireo/screening/calendar.hpp"
#include "vireo/screening/records.hpp"

namespace vireo::screening::detail {

// The five browsing lenses of the overview, in order: MOST RELEVANT and the weak matches (when
// keywords are set), NOTABLE, QUALITY and STACK MATCH (when a stack is set).
std::string lenses(const std::vector<UserProfile>& profiles, const ScreenConfig& config, Scale scale,
                   const CalendarAnchors& anchors);

}  // namespace vireo::screening::detail
