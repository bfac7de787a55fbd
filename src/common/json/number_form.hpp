#pragma once
// The three forms a JSON number takes when it is compared or range-checked by value.
#include <cstdint>
#include <variant>

#include "common/json/value.hpp"

namespace common::json {

// A non-negative integer literal that fits 64 bits, a negative integer literal that fits 64
// bits, or a float: every literal with a fraction or an exponent, every integer outside both
// ranges, and "-0".
using JsonNumber = std::variant<std::uint64_t, std::int64_t, double>;

// The form of `number`, read from its text. The float is the nearest to the text, as the reader
// rounds it; a text beyond the finite range (which the reader refuses) reads as an infinity.
JsonNumber number_form(const Value::Number& number);

}  // namespace common::json
