#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::datatypes {

// The arithmetic operators on values. A pairing of kinds an operator does not support gives
// Null; integer overflow, integer division or modulo by zero and Duration component overflow
// give the error text. Operands are borrowed; list results hold copies of the elements.
[[nodiscard]] std::expected<Value, std::string> arithmetic_add_checked(const Value& l, const Value& r);
[[nodiscard]] std::expected<Value, std::string> arithmetic_sub_checked(const Value& l, const Value& r);
[[nodiscard]] std::expected<Value, std::string> arithmetic_mul_checked(const Value& l, const Value& r);
[[nodiscard]] std::expected<Value, std::string> arithmetic_div_checked(const Value& l, const Value& r);
[[nodiscard]] std::expected<Value, std::string> arithmetic_mod_checked(const Value& l, const Value& r);

// Null when either side is Null, else the two compact texts joined.
Value string_concat(const Value& left, const Value& right);

// "Integer overflow in {operation}: {left} {symbol} {right} is outside the 64-bit integer range"
std::string integer_overflow(std::string_view operation, std::int64_t left, std::string_view symbol,
                             std::int64_t right);

}  // namespace ombrel::datatypes
