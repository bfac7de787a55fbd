#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared {

// A parsed date-time text: the date and time exactly as written, and the UTC offset when one
// was written. A leap second (:60) is second 59 with one extra second of nanoseconds.
struct ParsedIsoDateTime {
  datatypes::Timestamp wall_clock;
  std::optional<std::int32_t> offset_seconds;  // east of UTC, within one day; absent: naive
  friend bool operator==(const ParsedIsoDateTime&, const ParsedIsoDateTime&) = default;
};

// Reads a date-time text (white space around it ignored), trying in order: RFC 3339 with an
// offset ('T', 't' or ' ' between date and time), the naive forms YYYY-MM-DDTHH:MM:SS[.f] and
// YYYY-MM-DDTHH:MM, then, for a text without 'T', a date query ('YYYY', 'YYYY-M', 'YYYY-M-D')
// at midnight. Nothing when no form reads the whole text.
std::optional<ParsedIsoDateTime> parse_iso_datetime(std::string_view text);

// `fallback` when nothing was parsed; a Timestamp in UTC for a parsed offset form (the wall
// clock minus the offset); the wall clock as written for the naive form.
datatypes::Value map_or(const std::optional<ParsedIsoDateTime>& parsed, datatypes::Value fallback);

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared
