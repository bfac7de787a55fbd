/*
 * Maps a dynamically typed argument to an optional period, choosing by the value's kind. Strings
 * go through parse_date_query, whose error text is passed on unchanged; the other kinds are
 * converted here.
 */
#include "ombrel/graph/features/timeseries/date_argument.hpp"

#include <fmt/format.h>

#include "ombrel/datatypes/value_debug.hpp"

namespace ombrel::graph::features::timeseries {

std::expected<DateArgument, std::string> resolve_ts_date_arg(const datatypes::Value& value) {
  switch (value.kind()) {
    case datatypes::Kind::Null: return std::nullopt;
    case datatypes::Kind::String: return parse_date_query(value.as_string());
    case datatypes::Kind::DateTime: return DateQuery{value.as_date_time(), DatePrecision::Day};
    case datatypes::Kind::Int64: {
      const std::int64_t year = value.as_int64();
      // Tested on the full 64-bit value before the date is built, because the next line
      // dereferences the result of from_civil without a check.
      if (!kSupportedYears.contains(year)) return std::unexpected(fmt::format("ts_*() invalid year: {}", year));
      return DateQuery{*datatypes::Date::from_civil(year, 1, 1), DatePrecision::Year};
    }
    default:
      return std::unexpected(fmt::format("ts_*() date argument must be a string, integer, date, or null, got {}",
                                         datatypes::debug_string(value)));
  }
}

}  // namespace ombrel::graph::features::timeseries
