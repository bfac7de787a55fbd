/*
 * Turns a float or double into decimal text in two steps. std::to_chars first gives the shortest
 * round-trip digits in scientific form, which are split into sign, digits and exponent; a
 * FloatLayout then decides between plain and exponent notation. Record text and ryu_text share
 * both steps and differ in the layout they pass. Non-finite values have to be answered before the
 * first step.
 */
#include "common/json/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "common/json/detail/float_layout.hpp"

namespace common::json {
namespace detail {

// Splits to_chars' shortest scientific text ("-1.5e-07") into sign, digits and exponent.
template <class F>
ShortestDigits shortest_digits(F x) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  ShortestDigits d;
  if (text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  // A finite value has an 'e' here; "inf" and "nan" have none, which is why callers test isfinite
  // first.
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  const std::string_view exponent = text.substr(e + 1);
  const bool negative_exponent = exponent.front() == '-';
  int magnitude = 0;
  // Starts past the sign, because from_chars does not accept a leading '+'.
  std::from_chars(exponent.data() + 1, exponent.data() + exponent.size(), magnitude);
  d.exponent = negative_exponent ? -magnitude : magnitude;
  return d;
}

std::string lay_out(const ShortestDigits& d, const FloatLayout& layout) {
  std::string out;
  if (d.negative) out.push_back('-');
  if (d.digits == "0") return out.append("0.0");
  const auto n = static_cast<int>(d.digits.size());
  const int e = d.exponent;
  const std::string_view digits = d.digits;
  if (e >= layout.min_plain_exponent && e <= layout.max_plain_exponent) {
    // Digits "12" with e = 3 get 3 - 2 + 1 = 2 zeros: "1200.0".
    if (e >= n - 1) return out.append(digits).append(static_cast<std::size_t>(e - n + 1), '0').append(".0");
    if (e >= 0) {
      const auto point = static_cast<std::size_t>(e + 1);
      return out.append(digits.substr(0, point)).append(".").append(digits.substr(point));
    }
    // Digits "15" with e = -3 get 2 zeros after the point: "0.0015".
    return out.append("0.").append(static_cast<std::size_t>(-e - 1), '0').append(digits);
  }
  out.push_back(digits.front());
  if (n > 1) out.append(".").append(digits.substr(1));
  out.push_back('e');
  if (e > 0 && layout.plus_sign) out.push_back('+');
  return out.append(std::to_string(e));
}

std::string ryu_text(double x) {
  if (!std::isfinite(x)) return std::isnan(x) ? "NaN" : (x < 0 ? "-inf" : "inf");
  return lay_out(shortest_digits(x), FloatLayout{-5, 15, false});
}

// The template body is visible only here, so users elsewhere link against these two
// instantiations.
template ShortestDigits shortest_digits<float>(float);
template ShortestDigits shortest_digits<double>(double);

}  // namespace detail

namespace {
constexpr detail::FloatLayout kRecordLayout{-6, 12, true};
}

std::string float_text(float x) {
  if (!std::isfinite(x)) return "null";
  return detail::lay_out(detail::shortest_digits(x), kRecordLayout);
}

std::string float_text(double x) {
  if (!std::isfinite(x)) return "null";
  return detail::lay_out(detail::shortest_digits(x), kRecordLayout);
}

}  // namespace common::json
