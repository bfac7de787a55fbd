#pragma once
#include <string>
#include <string_view>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::datatypes {

inline constexpr std::string_view kDisplayTimestampPattern = "%Y-%m-%dT%H:%M:%S";
inline constexpr std::string_view kFractionTimestampPattern = "%Y-%m-%dT%H:%M:%S%.f";

// The display form, shaped like a query literal: strings and dates in double quotes, Null as
// "NULL", floats with two decimals; Timestamps at any depth use `timestamp_pattern`.
std::string format_value_with_timestamp(const Value& value, std::string_view timestamp_pattern);

// The display form with the pattern "%Y-%m-%dT%H:%M:%S".
std::string to_string(const Value& value);

// The plain text of a value: strings unquoted, Null as empty text, floats shortest.
std::string raw_string(const Value& value);

// The text string building uses: Null as "null", a whole float with one decimal ("3.0").
std::string format_value_compact(const Value& value);

}  // namespace ombrel::datatypes
