#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::datatypes {

// Three-valued truth of predicates; a two-valued caller treats Unknown as false.
enum class Truth : std::uint8_t { False, True, Unknown };

// The loose ordering of filter comparisons: numbers across kinds by exact value, a date
// against a date string, a DateTime as midnight against a Timestamp; Null below everything.
// `unordered` when the values are incomparable (NaN, or kinds without an order).
std::partial_ordering compare_values(const Value& left, const Value& right);

// A test on the ordering of left against right, such as "is greater".
using OrderingTest = bool (*)(std::partial_ordering);
inline bool is_greater(std::partial_ordering o) { return o > 0; }
inline bool is_greater_or_equal(std::partial_ordering o) { return o >= 0; }
inline bool is_less(std::partial_ordering o) { return o < 0; }
inline bool is_less_or_equal(std::partial_ordering o) { return o <= 0; }

// `test` on compare_values; incomparable gives False for two numbers (a NaN), else Unknown.
Truth ordering_matches(const Value& left, const Value& right, OrderingTest test);

// Equal bytes, or one text is the other wrapped as a one-element JSON list: ["text"].
bool str_values_equal(std::string_view left, std::string_view right);

// Two-valued filter equality: Value equality (never true for values holding a NaN), plus
// numbers across kinds, wrapped strings, a DateTime and its midnight Timestamp, and a NodeRef
// and the Node it names.
bool scalar_values_equal(const Value& left, const Value& right);

// Three-valued equality: Null gives Unknown; lists and maps compare element-wise; anything
// else as scalar_values_equal.
Truth predicate_values_equal(const Value& left, const Value& right);

// Reads a date as "%Y-%m-%d", "%Y/%m/%d", "%d-%m-%Y" or "%m/%d/%Y", the first that matches.
std::optional<Date> parse_date_string(std::string_view text);
// Reads "%Y-%m-%dT%H:%M:%S", else a date by parse_date_string at midnight.
std::optional<Timestamp> parse_datetime_string(std::string_view text);

}  // namespace ombrel::datatypes
