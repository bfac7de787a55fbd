#pragma once
// The inventory's timestamps: UTC, whole seconds, "2025-01-31T07:05:09" (no zone suffix).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vireo::server::workspace {

// The length of a UTC day; timestamps count no leap seconds.
inline constexpr std::int64_t kSecondsPerDay = 86400;

// `time` as year-month-dayThour:minute:second in UTC, the year zero-padded to at least four
// digits, every other field to two. A time before 1970-01-01T00:00:00 formats as that instant.
std::string format_iso(std::chrono::sys_seconds time);

// The time a timestamp names, read from its bytes 0-3, 5-6, 8-9, 11-12, 14-15 and 17-18; the bytes
// between and after them are not examined. Fields take a leading "+" (the year also "-") and are
// not range-checked. Absent for a text shorter than 19 bytes, a field that is not a decimal
// integer, a field cut inside a multi-byte character, or a time before 1970.
std::optional<std::chrono::sys_seconds> parse_iso(std::string_view text);

// The day number of a proleptic Gregorian date, counted so that 1970-01-01 is day 719468.
// Month and day are not range-checked: month 13 of one year is January of the next.
std::int64_t civil_to_days(std::int64_t year, std::int64_t month, std::int64_t day);

}  // namespace vireo::server::workspace
