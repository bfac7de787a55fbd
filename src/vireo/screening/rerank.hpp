#pragma once
// A cached screen scored again for a new call, without a request.
#include <optional>
#include <string>
#include <string_view>

#include "vireo/screening/calendar.hpp"
#include "vireo/screening/records.hpp"

namespace vireo::screening {

// The configuration of a re-rank: the cap of `call` when it has one, its keywords and its stack
// when they are not empty, and the screen's own otherwise.
ScreenConfig rerank_config(const ScreenConfig& screen, const ScreenConfig& call);

// The overview of `screen` under `key` with every person profiled again from a copy of their
// repositories under `rerank_config(screen.config, call)`, keeping the followers, co-location,
// outside activity and adoption the screening run found, and ranked together again. `screen`
// itself is not changed.
std::string rerank_overview(std::string_view key, const CachedScreen& screen, const ScreenConfig& call,
                            const std::optional<Selection>& selection, const CalendarAnchors& anchors);

}  // namespace vireo::screening
