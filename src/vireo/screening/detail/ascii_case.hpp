#pragma once
#include <algorithm>
#include <string_view>

namespace vireo::screening::detail {

// Whether `a` and `b` are equal when ASCII letters are compared without case.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace vireo::screening::detail
