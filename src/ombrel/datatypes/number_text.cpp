/*
 * Writes doubles as positional text through std::to_chars, either with the fewest digits or with a
 * set number of decimals. Both functions hand NaN and the infinities to special_text first.
 */
#include "ombrel/datatypes/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace ombrel::datatypes {
namespace {

// Digits of the largest double in positional form, a sign, a point and the decimals.
constexpr std::size_t kMaxPositional = 310;

std::string special_text(double value) {
  // NaN is tested first because NaN < 0 is false and would come out as "inf".
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string shortest_float_text(double value) {
  if (!std::isfinite(value)) return special_text(value);
  // Tiny values need the spare 32: -2.2250738585072014e-308 takes a sign, "0.", 307 zeros and 17
  // digits, 327 characters in all.
  std::array<char, kMaxPositional + 32> buf;
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                    std::chars_format::fixed);
  return std::string(buf.data(), result.ptr);
}

std::string fixed_float_text(double value, int decimals) {
  if (!std::isfinite(value)) return special_text(value);
  std::string buf(kMaxPositional + static_cast<std::size_t>(decimals), '\0');
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                    std::chars_format::fixed, decimals);
  buf.resize(static_cast<std::size_t>(result.ptr - buf.data()));
  return buf;
}

}  // namespace ombrel::datatypes
