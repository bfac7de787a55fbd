#pragma once
// Decoding a request's arguments as the caller wrote them, and the check of path and name texts.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/decode.hpp"

namespace common::json {

namespace detail {
// The compact text of `value` with every object's members as they are.
std::string compact_text(const Value& value);
}  // namespace detail

// Decodes an already-parsed value as one T with its objects' members met as they were written,
// a name given twice included, so a record refuses it with "duplicate field"; faults carry no
// position. For values that stand for a request's own text, such as a tool call's arguments.
template <class T>
[[nodiscard]] Result<T> decode_value_as_written(const Value& value, IntegralFloats integral = IntegralFloats::kRefuse) {
  return detail::decode_value_text<T>(detail::compact_text(value), integral);
}

// Fails with "`name` must not hold a NUL byte" for the first (name, text) pair whose text holds
// one: a path or a name the system would cut short there. For records' checks after reading.
[[nodiscard]] Status refuse_nul(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

}  // namespace common::json
