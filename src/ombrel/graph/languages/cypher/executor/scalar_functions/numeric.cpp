/*
 * Evaluates the numeric functions of a query, from rounding and conversion to logarithms and
 * trigonometry. eval_numeric_fn packs the executor, name, arguments and row into a Call, and the
 * family table leads from the name to a handler. Handlers pull their arguments through the Call
 * themselves, so each one decides how many are evaluated and when. The plain formulas of one
 * number share float_function, while pow() and atan2() share binary_float_function. A failed
 * evaluation is passed on as the error it is, whereas a value that is not a number gives Null,
 * except in the two conversions, which have their own rules.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/family_table.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::numeric {
namespace {

constexpr std::int32_t kMaxFloatExponent = 308;  // 10^309 is past the largest double
constexpr std::int32_t kMaxDigits = 324;         // beyond the smallest subnormal's digits

// 10 to the power `n` (n >= 0) by repeated squaring.
double power_of_ten(std::int32_t n) {
  // For n = 5 (binary 101) the first pass takes 10, the second only squares 100 to 10^4, and the
  // third multiplies that in for 10^5.
  double result = 1.0;
  double base = 10.0;
  for (; n > 0; n >>= 1) {
    if ((n & 1) != 0) result *= base;
    // For n of 256 and more the last squaring goes to infinity, which is harmless because n is
    // then zero and base is not read again.
    base *= base;
  }
  return result;
}

}  // namespace

// The tests at both ends come first, so the scaling below only sees -308 to 323 digits and
// power_of_ten never gets a negative count.
double round_decimal(std::int32_t digits, double x) {
  if (!std::isfinite(x) || digits >= kMaxDigits) return x;
  if (digits < -kMaxFloatExponent) return std::copysign(0.0, x);
  if (digits < 0) {
    // Dividing by a whole power keeps the scale exact for small counts, where 10^-2 itself is not
    // a double: 1250 at -2 digits becomes 12.5, then 13, then 1300.
    const double p = power_of_ten(-digits);
    return std::round(x / p) * p;
  }
  // Past 308 digits the scale no longer fits one double, so it is split in two: 320 digits give e
  // = 10^308 and f = 10^12.
  const double e = power_of_ten(std::min(digits, kMaxFloatExponent));
  const double f = digits >= kMaxFloatExponent ? power_of_ten(digits - kMaxFloatExponent) : 1.0;
  // x * e has to come first, since e * f alone would be infinite beyond 308 digits.
  const double g = x * e * f;
  // The scale is taken off in two divisions for the same reason. When scaling overflows, as for
  // 1e300 at 20 digits, x is returned as it is.
  return std::isfinite(g) ? std::round(g) / f / e : x;
}

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::numeric

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using scalar_functions::detail::Call;
using scalar_functions::detail::evaluate_leading;
using scalar_functions::detail::NamedHandler;
using scalar_functions::detail::needs_an_argument;
using scalar_functions::detail::number_of;
using scalar_functions::detail::Value;
using scalar_functions::detail::ValueOutcome;

// Each bound lies just where round_decimal stops rounding: -309 gives a signed zero and 324 gives
// x back. Clamping to them therefore changes no result, and the value fits 32 bits.
constexpr std::int64_t kLowestPrecision = -309;
constexpr std::int64_t kHighestPrecision = 324;

// The first argument of a one-argument function; any further ones are never evaluated.
ValueOutcome sole_argument(const Call& call) {
  if (call.arity() == 0) return needs_an_argument(call.name);
  return call.arg(0);
}

using Formula = double (*)(double);
using Domain = bool (*)(double);

// A function of one number giving a Float64; Null for every other kind and for a number
// outside `domain` (null: every number).
ValueOutcome float_function(const Call& call, Formula formula, Domain domain = nullptr) {
  auto input = sole_argument(call);
  if (!input) return input;
  const std::optional<double> x = number_of(*input);
  // The domain is tested before the formula runs, so sqrt(-1) is Null and not NaN. Without a
  // domain a NaN input goes through to the formula.
  if (!x || (domain != nullptr && !domain(*x))) return Value::null();
  return Value::float64(formula(*x));
}

// Where square roots and logarithms are real numbers; NaN is in neither.
bool non_negative(double x) { return x >= 0; }
// Zero is excluded, so the logarithm of 0 is Null rather than minus infinity.
bool positive(double x) { return x > 0; }

// There is no number_of test here, so values of other kinds reach to_integer as well, and its
// outcome is the function's.
ValueOutcome to_integer_fn(const Call& call) {
  auto input = sole_argument(call);
  if (!input) return input;
  return to_integer(*input);
}

ValueOutcome to_float_fn(const Call& call) {
  auto input = sole_argument(call);
  if (!input) return input;
  return to_float(*input);
}

ValueOutcome abs_fn(const Call& call) {
  auto input = sole_argument(call);
  if (!input) return input;
  // Integers are handled apart so that they stay Int64 and keep digits a double would lose above
  // 2^53.
  if (input->is(Kind::Int64)) {
    const std::int64_t x = input->as_int64();
    // The lowest Int64 has no positive counterpart, and negating it would be undefined behaviour.
    if (x == std::numeric_limits<std::int64_t>::min()) return std::unexpected(std::string("Integer overflow in abs()"));
    return Value::int64(x < 0 ? -x : x);
  }
  const std::optional<double> x = number_of(*input);
  return x ? Value::float64(std::fabs(*x)) : Value::null();
}

ValueOutcome sign_fn(const Call& call) {
  auto input = sole_argument(call);
  if (!input) return input;
  const std::optional<double> x = number_of(*input);
  if (!x) return Value::null();
  // NaN compares false both ways and so gives 0. The result is an Int64 even for a Float64 input.
  return Value::int64(*x > 0 ? 1 : (*x < 0 ? -1 : 0));
}

// The number of decimal places a second argument of round() asks for: integers clamped, floats
// clamped and truncated (NaN as 0), every other kind 0.
std::int32_t precision_of(const Value& value) {
  // The clamp works on 64 bits before the cast, so a precision of 5000000000 becomes 324 instead
  // of wrapping.
  if (value.is(Kind::Int64)) {
    return static_cast<std::int32_t>(std::clamp(value.as_int64(), kLowestPrecision, kHighestPrecision));
  }
  // NaN must be caught here because clamp would let it through and casting it to an integer is
  // undefined. Otherwise the cast cuts toward zero, 2.9 to 2 and -1.5 to -1.
  if (!value.is(Kind::Float64) || std::isnan(value.as_float64())) return 0;
  return static_cast<std::int32_t>(std::clamp(value.as_float64(), static_cast<double>(kLowestPrecision),
                                              static_cast<double>(kHighestPrecision)));
}

// A value that is not a number leaves the precision unevaluated.
ValueOutcome round_fn(const Call& call) {
  auto input = sole_argument(call);
  if (!input) return input;
  const std::optional<double> x = number_of(*input);
  if (!x) return Value::null();
  // Halves go away from zero, 2.5 to 3 and -2.5 to -3, and the result is a Float64 for an integer
  // input too.
  if (call.arity() == 1) return Value::float64(std::round(*x));
  auto precision = call.arg(1);
  if (!precision) return precision;
  return Value::float64(scalar_functions::numeric::round_decimal(precision_of(*precision), *x));
}

// pow() and atan2(): both arguments evaluated, then both must be numbers.
ValueOutcome binary_float_function(const Call& call, std::string_view arity_message,
                                   double (*formula)(double, double)) {
  if (call.arity() != 2) return std::unexpected(std::string(arity_message));
  // Since both are evaluated before either is tested, an error in the second argument is reported
  // even when the first is not a number.
  auto args = evaluate_leading(call, 2);
  if (!args) return std::unexpected(std::move(args.error()));
  const std::optional<double> a = number_of((*args)[0]);
  const std::optional<double> b = number_of((*args)[1]);
  return a && b ? Value::float64(formula(*a, *b)) : Value::null();
}

// No domain is tested, so a negative base with a fractional exponent gives NaN as a Float64, not
// Null.
ValueOutcome pow_fn(const Call& call) {
  return binary_float_function(call, "pow() requires 2 arguments: base, exponent",
                               [](double base, double exponent) { return std::pow(base, exponent); });
}
ValueOutcome atan2_fn(const Call& call) {
  return binary_float_function(call, "atan2() requires 2 arguments: atan2(y, x)",
                               [](double y, double x) { return std::atan2(y, x); });
}

// Arguments are neither counted nor evaluated.
ValueOutcome pi_fn(const Call&) { return Value::float64(std::numbers::pi); }

ValueOutcome ceil_fn(const Call& call) { return float_function(call, [](double x) { return std::ceil(x); }); }
ValueOutcome floor_fn(const Call& call) { return float_function(call, [](double x) { return std::floor(x); }); }
ValueOutcome sqrt_fn(const Call& call) {
  return float_function(call, [](double x) { return std::sqrt(x); }, non_negative);
}
ValueOutcome log_fn(const Call& call) { return float_function(call, [](double x) { return std::log(x); }, positive); }
ValueOutcome log10_fn(const Call& call) {
  return float_function(call, [](double x) { return std::log10(x); }, positive);
}
ValueOutcome exp_fn(const Call& call) { return float_function(call, [](double x) { return std::exp(x); }); }
ValueOutcome sin_fn(const Call& call) { return float_function(call, [](double x) { return std::sin(x); }); }
ValueOutcome cos_fn(const Call& call) { return float_function(call, [](double x) { return std::cos(x); }); }
ValueOutcome tan_fn(const Call& call) { return float_function(call, [](double x) { return std::tan(x); }); }
// At 0 the division gives infinity, which is returned as a Float64.
ValueOutcome cot_fn(const Call& call) { return float_function(call, [](double x) { return 1.0 / std::tan(x); }); }
// Outside -1 to 1 the result is NaN rather than Null, as no domain is given; acos_fn does the
// same.
ValueOutcome asin_fn(const Call& call) { return float_function(call, [](double x) { return std::asin(x); }); }
ValueOutcome acos_fn(const Call& call) { return float_function(call, [](double x) { return std::acos(x); }); }
ValueOutcome atan_fn(const Call& call) { return float_function(call, [](double x) { return std::atan(x); }); }
// Half of one minus the cosine, so 0 gives 0 and pi gives 1.
ValueOutcome haversin_fn(const Call& call) {
  return float_function(call, [](double x) { return (1.0 - std::cos(x)) * 0.5; });
}
ValueOutcome degrees_fn(const Call& call) {
  return float_function(call, [](double x) { return x * 57.29577951308232; });
}
ValueOutcome radians_fn(const Call& call) {
  return float_function(call, [](double x) { return x * 0.017453292519943295; });
}

// Ordered by length, then bytes.
constexpr NamedHandler kNumericEntries[] = {
    {"ln", log_fn},
    {"pi", pi_fn},
    {"abs", abs_fn},
    {"cos", cos_fn},
    {"cot", cot_fn},
    {"exp", exp_fn},
    {"log", log_fn},
    {"pow", pow_fn},
    {"sin", sin_fn},
    {"tan", tan_fn},
    {"acos", acos_fn},
    {"asin", asin_fn},
    {"atan", atan_fn},
    {"ceil", ceil_fn},
    {"sign", sign_fn},
    {"sqrt", sqrt_fn},
    {"atan2", atan2_fn},
    {"floor", floor_fn},
    {"log10", log10_fn},
    {"power", pow_fn},
    {"round", round_fn},
    {"toint", to_integer_fn},
    {"ceiling", ceil_fn},
    {"degrees", degrees_fn},
    {"radians", radians_fn},
    {"tofloat", to_float_fn},
    {"haversin", haversin_fn},
    {"tointeger", to_integer_fn},
};
// Aliases are separate entries with the same handler, such as ln and log, both the natural
// logarithm. A handler sees the name that was called in call.name, so its messages can quote the
// alias.
constexpr scalar_functions::detail::FamilyTable kNumericFunctions{kNumericEntries};

}  // namespace

FamilyOutcome CypherExecutor::eval_numeric_fn(std::string_view name, std::span<const ast::Expression> args,
                                              const ResultRow& row) const {
  return scalar_functions::detail::serve(kNumericFunctions, {*this, name, args, row});
}

// Read from the table that serves the calls, so a new entry shows up here without further change.
std::vector<std::string_view> scalar_functions::numeric::served_names() {
  return detail::table_names(kNumericFunctions);
}

const scalar_functions::detail::FamilyTable& scalar_functions::detail::numeric_family() { return kNumericFunctions; }

}  // namespace ombrel::graph::languages::cypher::executor
