#pragma once
#include <string>

namespace common::json {

// Shortest decimal text that reads back as exactly `x` (the fewest significant digits, the one
// nearest the exact value among those; at most 9 digits for float, 17 for double), laid out
// with the decimal exponent E of its first digit:
//   -6 <= E <= 12: plain, always with a fraction: "1.0", "1200.0", "1000000000000.0", "0.5",
//                  "0.000001", "123.456";
//   otherwise:     exponent form: "1e+13", "1.5e-7", "3.4028235e+38", "1e-45".
// Negative values (negative zero too) start with "-": "-3.0", "-0.0". A float is never widened to
// double first: 0.1f is "0.1". Non-finite values give "null".
std::string float_text(float x);
std::string float_text(double x);

}  // namespace common::json
