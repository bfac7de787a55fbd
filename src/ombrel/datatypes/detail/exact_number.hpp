#pragma once
#include <cmath>
#include <compare>
#include <cstdint>

namespace ombrel::datatypes::detail {

// Orders an integer against a float without converting the integer to a double, so no
// precision is lost; unordered when the float is NaN.
inline std::partial_ordering compare_int_float(std::int64_t i, double f) {
  if (std::isnan(f)) return std::partial_ordering::unordered;
  const double t = std::trunc(f);
  if (t >= 9223372036854775808.0) return std::partial_ordering::less;
  if (t < -9223372036854775808.0) return std::partial_ordering::greater;
  const auto whole = static_cast<std::int64_t>(t);
  if (i != whole) return i <=> whole;
  return 0.0 <=> f - t;
}

}  // namespace ombrel::datatypes::detail
