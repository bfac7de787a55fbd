#pragma once
// What one call of the screening tool asks for: its comma lists, the configuration of a run and
// the filter-and-rank selection of its overview (a preset's, an explicit one, or none).
#include <optional>
#include <string>
#include <vector>

#include "vireo/screening/calendar.hpp"
#include "vireo/screening/records.hpp"

namespace vireo::screening {

struct ScreenStargazersArgs;

// The pieces of `text` between ",", each trimmed of white space, empty ones dropped, order and
// duplicates kept; none when `text` is absent.
std::vector<std::string> comma_list(const std::optional<std::string>& text);

// The configuration a call asks for: its cap, its keywords (lowercased) and stack, and 100
// repositories a person.
ScreenConfig call_config(const ScreenStargazersArgs& args);

// The selection of a call: a known preset's (dated by `anchors` where it asks for active people,
// with the call's `top`), none for an unknown preset, else an explicit "SELECTION" when a ranking
// or filter argument is given, else none.
std::optional<Selection> call_selection(const ScreenStargazersArgs& args, const CalendarAnchors& anchors);

}  // namespace vireo::screening
