#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/value.hpp"

// Readers of values written as text (list literals stored in properties, loose numbers) and
// the conversions of the scalar functions. "Trimmed" means Unicode white space removed from
// both ends; text comparisons are exact.
namespace ombrel::graph::languages::cypher::executor {

// The elements of a List; of a String that, trimmed, is bracketed by [ and ], its top-level
// items read by parse_value_token ("[]" is empty, "[ ]" one Null); otherwise no elements.
std::vector<datatypes::Value> parse_list_value(const datatypes::Value& value);

// `text` cut at every comma outside quotes and brackets; untrimmed slices of `text`, at least
// one. A quote ends its run unless a backslash precedes it; unbalanced closers go below depth 0.
std::vector<std::string_view> split_top_level_commas(std::string_view text);

// The position of the first `target` at or after `from` outside quotes and brackets, under the
// rules of split_top_level_commas; npos when there is none.
std::size_t find_top_level(std::string_view text, char target, std::size_t from = 0);

// One scalar written as text, trimmed: empty or null as Null, a decimal Int64, a Float64 in
// the standard form (inf, infinity and nan in any case), true or false, a quoted '__nref:N' as
// NodeRef N, other quoted text as a String without its quotes and escaping backslashes, and
// anything else as the trimmed String. Nested lists and maps stay text.
datatypes::Value parse_value_token(std::string_view text);

// The query vector of vector_score(): trimmed text [a, b, ...] of 32-bit floats. Fails with
// "vector_score(): query vector must be a list like [1.0, 2.0, ...]" or "vector_score():
// cannot parse '{piece}' as a number" for the first trimmed piece that is not a number.
[[nodiscard]] std::expected<std::vector<float>, std::string> parse_json_float_list(std::string_view text);

// A number as Float64; a String reads in the standard float form, untrimmed. Otherwise Null.
datatypes::Value to_float(const datatypes::Value& value);

// A number, Boolean (0 or 1) or untrimmed decimal-integer String as Int64; a finite float in
// [-2^63, 2^63) is truncated toward zero. Otherwise Null ("1.5" and "12.0" included).
datatypes::Value to_integer(const datatypes::Value& value);

// An Int64 as is, a Float64 truncated and saturated (NaN is 0), an untrimmed decimal-integer
// String. Fails with "Cannot convert '{text}' to integer" for another String and with
// "Expected integer, got {debug form}" for another kind.
[[nodiscard]] std::expected<std::int64_t, std::string> as_i64(const datatypes::Value& value);

// A String or Null as is; any other value as a String of its compact text form.
datatypes::Value coerce_to_string(const datatypes::Value& value);

// The edit distance of two UTF-8 texts in code points, unit costs.
std::size_t levenshtein(std::string_view a, std::string_view b);

}  // namespace ombrel::graph::languages::cypher::executor
