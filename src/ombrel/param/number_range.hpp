#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrel::param {

// Why a query parameter cannot be held exactly: a number out of range, or (sharing the
// same sentence) lists and maps nested past what values may hold.
enum class NumberRangeKind : std::uint8_t {
  kIntegerOutOfRange,  // an integer outside the signed 64-bit range
  kFloatOutOfRange,    // a number outside the finite 64-bit float range
  kNestedTooDeep,      // an array or object below 128 levels of them
};

// The fixed message of a kind, e.g. "integer is outside the signed 64-bit range".
std::string_view number_range_message(NumberRangeKind kind);

// The sentence the query front ends report: "Query parameter " + path + " " + message.
std::string query_parameter_sentence(std::string_view path_text, NumberRangeKind kind);

// Appends one step of a JSON path text: ".key" for keys of ASCII letters, digits and
// underscores (the empty key included), else "[" + key as a JSON string literal + "]".
void append_key_step(std::string& path, std::string_view key);
// Appends "[index]".
void append_index_step(std::string& path, std::uint64_t index);

}  // namespace ombrel::param
