#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace ombrel::graph::languages::cypher::executor::scalar_functions::numeric {

// `x` rounded half away from zero to `digits` decimal places (a negative count rounds to tens,
// hundreds, ...). NaN, the infinities and 324 digits or more return x; fewer than -308 digits
// give zero with the sign of x; a scale at which x × 10^digits overflows returns x.
double round_decimal(std::int32_t digits, double x);

// The lower-case names the numeric family (CypherExecutor::eval_numeric_fn) serves, aliases
// included.
std::vector<std::string_view> served_names();

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::numeric
