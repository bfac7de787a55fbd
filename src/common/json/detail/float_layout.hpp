#pragma once
#include <string>

namespace common::json::detail {

// A finite float's shortest round-trip digits: value = d1.d2...dn x 10^exponent.
struct ShortestDigits {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; "0" for zero
  int exponent = 0;
};

// Where the plain form gives way to the exponent form, and how the exponent is signed.
struct FloatLayout {
  int min_plain_exponent;
  int max_plain_exponent;
  bool plus_sign;  // "1e+13" rather than "1e13"
};

template <class F>
ShortestDigits shortest_digits(F x);
std::string lay_out(const ShortestDigits& d, const FloatLayout& layout);

// The float text used inside fault descriptions ("floating point `1e300`"): plain for exponents
// -5 to 15, else "1.5e300" / "1e-7".
std::string ryu_text(double x);

}  // namespace common::json::detail
