#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::datatypes::detail {

inline bool is_integer(const Value& v) { return v.is(Kind::UniqueId) || v.is(Kind::Int64); }
inline bool is_number(const Value& v) { return is_integer(v) || v.is(Kind::Float64); }

// A UniqueId or Int64 as a signed 64-bit integer.
inline std::int64_t integer_of(const Value& v) {
  return v.is(Kind::UniqueId) ? static_cast<std::int64_t>(v.as_unique_id()) : v.as_int64();
}

// The text inside a one-element JSON list of one string, ["text"]; absent for other texts.
inline std::optional<std::string_view> wrapped_inner(std::string_view text) {
  if (text.size() < 4 || !text.starts_with("[\"") || !text.ends_with("\"]")) return std::nullopt;
  return text.substr(2, text.size() - 4);
}

}  // namespace ombrel::datatypes::detail
