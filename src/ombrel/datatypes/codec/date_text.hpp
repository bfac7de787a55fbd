#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include "ombrel/datatypes/calendar.hpp"

namespace ombrel::datatypes::codec {

// Room for the longest date or date-time form of any supported date.
inline constexpr std::size_t kMaxDateTextSize = 40;

// Writes the encoded date form "YYYY-MM-DD" into `out` (kMaxDateTextSize chars of room) and
// returns its length. Years outside 0..9999 carry a sign and at least four digits.
std::size_t write_date_form(Date date, char* out);
// Writes the date form, "T", "HH:MM:SS" and, for a non-zero sub-second part, a dot with 3, 6 or
// 9 digits. A leap second (nanos of one billion or more) is written as second 60.
std::size_t write_date_time_form(const Timestamp& ts, char* out);

// Reads a whole date form; absent when the text is not one or names no supported date.
std::optional<Date> parse_date_form(std::string_view text);
// Reads a whole date-time form (fraction of 1 to 9 digits, second 60 as a leap second).
std::optional<Timestamp> parse_date_time_form(std::string_view text);

}  // namespace ombrel::datatypes::codec
