#pragma once
#include <cstdint>

namespace ombrel::graph::languages::cypher::executor::scalar_functions::numeric {

// `x` rounded half away from zero to `digits` decimal places (a negative count rounds to tens,
// hundreds, ...). NaN, the infinities and 324 digits or more return x; fewer than -308 digits
// give zero with the sign of x; a scale at which x × 10^digits overflows returns x.
double round_decimal(std::int32_t digits, double x);

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::numeric
