#pragma once
#include <string>
#include <vector>

#include "vireo/screening/records.hpp"

namespace vireo::screening {

// The filtered and ranked view of a screen: the profiles that pass `selection`, best first on
// its axis, with their four scores as 0-100 percentiles. Begins and ends with a line feed.
std::string select(const std::vector<UserProfile>& profiles, const Selection& selection);

}  // namespace vireo::screening
