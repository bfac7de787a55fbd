#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrel::graph::core::budget {

// The safety ceiling on rows and collection items of a query without max_work_units.
inline constexpr std::uint64_t kSafetyCeiling = 10'000'000;

// The ceiling failure; its holes are the count, the kind, the label, the limit and the kind.
inline constexpr std::string_view kCeilingTemplate =
    "Query materialized {} {} while executing {}, exceeding the safety ceiling of {} {} that applies when no "
    "max_work_units is set. Add a LIMIT clause, or set an explicit max_work_units (per query: "
    "max_work_units=\u2026; per graph or session: set_default_max_work_units(\u2026)) to choose your own ceiling.";

// The failure of an operation `label` that holds `count` of `kind` ("rows" or "collection
// items") past the safety ceiling `limit`. Only formats; the caller decides count > limit.
std::string ceiling_message(std::uint64_t count, std::string_view kind, std::string_view label, std::uint64_t limit);

}  // namespace ombrel::graph::core::budget
