#pragma once
#include <string>

namespace ombrel::datatypes {

// The fewest significant digits that read back as the same double, always positional (never
// an exponent), a whole number without a fraction part ("1"); "-0", "NaN", "inf", "-inf".
std::string shortest_float_text(double value);

// The exact value correctly rounded to `decimals` digits after the point, positional;
// "inf" and "-inf" for the infinities, "NaN" for a NaN. Exact ties round to even.
std::string fixed_float_text(double value, int decimals);

}  // namespace ombrel::datatypes
