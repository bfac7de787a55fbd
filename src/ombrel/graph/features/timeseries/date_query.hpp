#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ombrel/datatypes/calendar.hpp"

namespace ombrel::graph::features::timeseries {

// The years a date query and a timeseries key may name.
struct YearRange {
  std::int32_t first;
  std::int32_t last;
  constexpr bool contains(std::int64_t year) const { return year >= first && year <= last; }
};
inline constexpr YearRange kSupportedYears{-262143, 262142};

// The unit a date query names.
enum class DatePrecision : std::uint8_t { Year, Month, Day };

// A period written as a date query: its first day and its unit.
struct DateQuery {
  datatypes::Date date;
  DatePrecision precision;
  friend bool operator==(const DateQuery&, const DateQuery&) = default;
};

// Reads 'YYYY', 'YYYY-M' or 'YYYY-M-D' (white space around it ignored; each part a whole
// decimal, an optional '+' before it, leading zeros allowed), a missing month or day being 1.
// Fails with a text naming the offending part and the text as given: "Invalid date string",
// "Invalid year/month/day '{}' in date string '{}'", or "Invalid date: ... out of range".
[[nodiscard]] std::expected<DateQuery, std::string> parse_date_query(std::string_view text);

// The last day of the period that starts at `date` with unit `precision`: December 31 of its
// year, the last day of its month, or the day itself. The date itself when the day after the
// period cannot be formed.
datatypes::Date expand_end(datatypes::Date date, DatePrecision precision);

}  // namespace ombrel::graph::features::timeseries
