#include "ombrel/graph/languages/cypher/executor/scalar_functions/numeric.hpp"

#include <algorithm>
#include <cmath>

namespace ombrel::graph::languages::cypher::executor::scalar_functions::numeric {
namespace {

constexpr std::int32_t kMaxFloatExponent = 308;  // 10^309 is past the largest double
constexpr std::int32_t kMaxDigits = 324;         // beyond the smallest subnormal's digits

// 10 to the power `n` (n >= 0) by repeated squaring.
double power_of_ten(std::int32_t n) {
  double result = 1.0;
  double base = 10.0;
  for (; n > 0; n >>= 1) {
    if ((n & 1) != 0) result *= base;
    base *= base;
  }
  return result;
}

}  // namespace

double round_decimal(std::int32_t digits, double x) {
  if (!std::isfinite(x) || digits >= kMaxDigits) return x;
  if (digits < -kMaxFloatExponent) return std::copysign(0.0, x);
  if (digits < 0) {
    const double p = power_of_ten(-digits);
    return std::round(x / p) * p;
  }
  const double e = power_of_ten(std::min(digits, kMaxFloatExponent));
  const double f = digits >= kMaxFloatExponent ? power_of_ten(digits - kMaxFloatExponent) : 1.0;
  const double g = x * e * f;
  return std::isfinite(g) ? std::round(g) / f / e : x;
}

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::numeric
