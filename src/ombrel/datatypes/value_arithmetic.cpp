/*
 * Implements the arithmetic operators and string concatenation on dynamic values. Each operator
 * tries pairs of kinds in a fixed order, and the first that matches decides the result. Helpers
 * return an empty optional to say that a pair is not theirs, which differs from a Null value, an
 * answer in its own right. Overflow of integers or Duration parts and integer division by zero
 * come back as error text, while a date moved out of range or a pair that no rule covers gives
 * Null.
 */
#include "ombrel/datatypes/value_arithmetic.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "ombrel/datatypes/detail/value_kinds.hpp"
#include "ombrel/datatypes/value_text.hpp"

namespace ombrel::datatypes {
namespace {

using Result = std::expected<Value, std::string>;

// Used only when a Duration moves a date or timestamp; adding or scaling Durations never turns
// months into days.
constexpr std::int64_t kDaysPerMonth = 30;
// Seconds a signed duration of 64-bit milliseconds can hold.
constexpr std::int64_t kMaxShiftSeconds = std::numeric_limits<std::int64_t>::max() / 1000;

using detail::is_number;

// Call only for a UniqueId, Int64 or Float64, as any other kind ends in as_float64 and fails its
// check. An Int64 beyond 2^53 in magnitude may be rounded.
double to_double(const Value& v) {
  if (v.is(Kind::UniqueId)) return v.as_unique_id();
  if (v.is(Kind::Int64)) return static_cast<double>(v.as_int64());
  return v.as_float64();
}

bool both(const Value& l, const Value& r, Kind k) { return l.is(k) && r.is(k); }

Value or_null(const std::optional<Date>& d) { return d ? Value::date_time(*d) : Value::null(); }
Value or_null(const std::optional<Timestamp>& t) { return t ? Value::timestamp(*t) : Value::null(); }

// The days a Duration moves a date: months as 30 days each; absent beyond 32 bits.
std::optional<std::int64_t> duration_days(const Duration& d, int sign) {
  // Computed in 64 bits, where two 32-bit parts cannot overflow, and only then range checked. Two
  // months and 5 days with sign -1 give -65.
  const std::int64_t days = sign * (std::int64_t{d.months} * kDaysPerMonth + d.days);
  if (days < std::numeric_limits<std::int32_t>::min() || days > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return days;
}

std::optional<std::int64_t> day_count(std::int64_t days, int sign) {
  // Checked before the sign is applied, so negating even the smallest Int64 cannot overflow: it is
  // rejected first.
  if (days < std::numeric_limits<std::int32_t>::min() || days > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return sign * days;
}

Value shift_date(Date date, std::optional<std::int64_t> days) {
  // Null covers both an absent day count and a date that plus_days cannot represent.
  return days ? or_null(date.plus_days(*days)) : Value::null();
}

Value shift_timestamp(const Timestamp& ts, std::optional<std::int64_t> days, std::int64_t seconds,
                      int sign) {
  // The bound on seconds also keeps sign * seconds below from overflowing.
  if (!days || seconds > kMaxShiftSeconds || seconds < -kMaxShiftSeconds) return Value::null();
  const auto moved = ts.plus_days(*days);
  // Days are applied before seconds, so a day move that fails gives Null even if the seconds would
  // have brought the result back into range.
  return moved ? or_null(moved->plus_seconds(sign * seconds)) : Value::null();
}

// A date or timestamp moved by an Int64 of days or a Duration; sign -1 moves back. Absent
// when the pairing is not a move.
std::optional<Value> shift(const Value& time, const Value& by, int sign) {
  // An Int64 counts whole days for dates and timestamps alike; a Float64 is not accepted as a day
  // count.
  if (by.is(Kind::Int64)) {
    const auto days = day_count(by.as_int64(), sign);
    if (time.is(Kind::DateTime)) return shift_date(time.as_date_time(), days);
    if (time.is(Kind::Timestamp)) return shift_timestamp(time.as_timestamp(), days, 0, sign);
  }
  if (by.is(Kind::Duration)) {
    const Duration& d = by.as_duration();
    if (time.is(Kind::DateTime)) return shift_date(time.as_date_time(), duration_days(d, sign));
    if (time.is(Kind::Timestamp)) {
      return shift_timestamp(time.as_timestamp(), duration_days(d, sign), d.seconds, sign);
    }
  }
  // Tells the caller to try its next rule. A move that left the range has already returned an
  // engaged Null, which ends the search.
  return std::nullopt;
}

template <class T>
bool checked(T a, T b, char op, T& out) {
  // The builtins return true on overflow, hence the negation: true here means that out holds the
  // exact result. Any op other than '+' or '-' multiplies.
  switch (op) {
    case '+': return !__builtin_add_overflow(a, b, &out);
    case '-': return !__builtin_sub_overflow(a, b, &out);
    default: return !__builtin_mul_overflow(a, b, &out);
  }
}

Result duration_combine(const Duration& a, const Duration& b, char op, std::string_view during) {
  // Parts are combined separately, with no carry: 1 month 20 days plus 15 days is 1 month 35 days.
  // One overflowing part fails the whole operation.
  Duration out;
  if (!checked(a.months, b.months, op, out.months)) {
    return std::unexpected(fmt::format("Duration month component overflow during {}", during));
  }
  if (!checked(a.days, b.days, op, out.days)) {
    return std::unexpected(fmt::format("Duration day component overflow during {}", during));
  }
  if (!checked(a.seconds, b.seconds, op, out.seconds)) {
    return std::unexpected(fmt::format("Duration second component overflow during {}", during));
  }
  return Value::duration(out.months, out.days, out.seconds);
}

Result duration_scale(const Duration& d, std::int64_t factor) {
  std::int32_t months = 0, days = 0;
  std::int64_t seconds = 0;
  // The builtin checks the exact product against the 32-bit target: 3 months times 1000000000 is
  // 3000000000, above 2147483647, so it is an error rather than a wrapped value.
  if (__builtin_mul_overflow(std::int64_t{d.months}, factor, &months)) {
    return std::unexpected("Duration month component overflow during multiplication");
  }
  if (__builtin_mul_overflow(std::int64_t{d.days}, factor, &days)) {
    return std::unexpected("Duration day component overflow during multiplication");
  }
  if (__builtin_mul_overflow(d.seconds, factor, &seconds)) {
    return std::unexpected("Duration second component overflow during multiplication");
  }
  return Value::duration(months, days, seconds);
}

Result int_op(std::int64_t a, std::int64_t b, char op, std::string_view name) {
  std::int64_t out = 0;
  if (!checked(a, b, op, out)) return std::unexpected(integer_overflow(name, a, std::string(1, op), b));
  return Value::int64(out);
}

// Copies the elements because the operands are only borrowed; a boxed element shares its block
// with the copy instead of duplicating the payload.
std::vector<Value> joined(std::span<const Value> head, std::span<const Value> tail) {
  std::vector<Value> items;
  items.reserve(head.size() + tail.size());
  items.insert(items.end(), head.begin(), head.end());
  items.insert(items.end(), tail.begin(), tail.end());
  return items;
}

std::optional<Value> list_add(const Value& l, const Value& r) {
  // Two lists are concatenated, and any other operand joins as a single element at its own end:
  // [1] + [2, 3] is [1, 2, 3], 1 + [2] is [1, 2] and [1] + null is [1, null].
  if (l.is(Kind::List)) {
    return Value::list(r.is(Kind::List) ? joined(l.as_list(), r.as_list())
                                        : joined(l.as_list(), std::span<const Value>(&r, 1)));
  }
  if (r.is(Kind::List)) return Value::list(joined(std::span<const Value>(&l, 1), r.as_list()));
  return std::nullopt;
}

std::optional<Value> string_add(const Value& l, const Value& r) {
  if (!l.is(Kind::String) && !r.is(Kind::String)) return std::nullopt;
  // Null wins over text, so a string plus Null is Null and not the string.
  if (l.is_null() || r.is_null()) return Value::null();
  // Two texts are written once into the result: copies of each side first would hold three
  // times what the result holds.
  if (l.is(Kind::String) && r.is(Kind::String)) return Value::joined_string(l.as_string(), r.as_string());
  return Value::string(format_value_compact(l) + format_value_compact(r));
}

Value time_difference(const Value& l, const Value& r) {
  const Timestamp a = l.as_timestamp();
  const Timestamp b = r.as_timestamp();
  // Nanoseconds are included before dividing, so the result is the true difference cut toward
  // zero: 10.2 s minus 8.7 s is 1.5 s and gives 1, where whole seconds alone would give 2. The
  // product can exceed 64 bits, hence the 128-bit type.
  const __int128 nanos = static_cast<__int128>(a.epoch_seconds() - b.epoch_seconds()) * 1000000000 +
                         (static_cast<std::int64_t>(a.nanos) - b.nanos);
  return Value::duration(0, 0, static_cast<std::int64_t>(nanos / 1000000000));
}

Result date_difference(const Value& l, const Value& r) {
  // Widened first, because two 32-bit day numbers can lie further apart than 32 bits hold. The
  // result is negative when l is the earlier date.
  const std::int64_t days = std::int64_t{l.as_date_time().days_since_epoch()} -
                            r.as_date_time().days_since_epoch();
  if (days < std::numeric_limits<std::int32_t>::min() || days > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected("Date difference exceeds the supported Duration day range");
  }
  return Value::duration(0, static_cast<std::int32_t>(days), 0);
}

}  // namespace

// Shared wording for the checked integer operators, such as "Integer overflow in addition:
// 9223372036854775807 + 1 is outside the 64-bit integer range".
std::string integer_overflow(std::string_view operation, std::int64_t left, std::string_view symbol,
                             std::int64_t right) {
  return fmt::format("Integer overflow in {}: {} {} {} is outside the 64-bit integer range",
                     operation, left, symbol, right);
}

Result arithmetic_add_checked(const Value& l, const Value& r) {
  // Lists go first so that [1] + "a" appends an element instead of becoming text.
  if (auto list = list_add(l, r)) return *list;
  if (auto moved = shift(l, r, 1)) return *moved;
  // Addition works in either order, so the operands are also tried swapped: 3 + date moves the
  // date by 3 days.
  if (auto moved = shift(r, l, 1)) return *moved;
  if (both(l, r, Kind::Duration)) return duration_combine(l.as_duration(), r.as_duration(), '+', "addition");
  // Kept ahead of the float rule so that integer sums stay exact and overflow is reported.
  if (both(l, r, Kind::Int64)) return int_op(l.as_int64(), r.as_int64(), '+', "addition");
  if (auto text = string_add(l, r)) return *text;
  if (is_number(l) && is_number(r)) return Value::float64(to_double(l) + to_double(r));
  return Value::null();
}

Result arithmetic_sub_checked(const Value& l, const Value& r) {
  if (both(l, r, Kind::DateTime)) return date_difference(l, r);
  if (both(l, r, Kind::Timestamp)) return time_difference(l, r);
  // Only the left side can be moved, so unlike in addition the operands are not tried swapped.
  if (auto moved = shift(l, r, -1)) return *moved;
  if (both(l, r, Kind::Duration)) {
    return duration_combine(l.as_duration(), r.as_duration(), '-', "subtraction");
  }
  if (both(l, r, Kind::Int64)) return int_op(l.as_int64(), r.as_int64(), '-', "subtraction");
  if (is_number(l) && is_number(r)) return Value::float64(to_double(l) - to_double(r));
  return Value::null();
}

Result arithmetic_mul_checked(const Value& l, const Value& r) {
  // A Duration is scaled by an Int64 on either side, and duration_scale takes the two in one fixed
  // order.
  if (l.is(Kind::Int64) && r.is(Kind::Duration)) return duration_scale(r.as_duration(), l.as_int64());
  if (l.is(Kind::Duration) && r.is(Kind::Int64)) return duration_scale(l.as_duration(), r.as_int64());
  if (both(l, r, Kind::Int64)) return int_op(l.as_int64(), r.as_int64(), '*', "multiplication");
  if (is_number(l) && is_number(r)) return Value::float64(to_double(l) * to_double(r));
  return Value::null();
}

Result arithmetic_div_checked(const Value& l, const Value& r) {
  if (both(l, r, Kind::Int64)) {
    const std::int64_t a = l.as_int64();
    const std::int64_t b = r.as_int64();
    if (b == 0) return std::unexpected("Integer division by zero");
    // The quotient would be 2^63, one more than an Int64 holds, and C++ leaves that division
    // undefined.
    if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
      return std::unexpected(integer_overflow("division", a, "/", b));
    }
    // Truncates toward zero: 7 / 2 is 3 and -7 / 2 is -3.
    return Value::int64(a / b);
  }
  // With a float involved, a zero divisor gives Null, whereas the integer case above is an error.
  // Negative zero counts as zero here too.
  if (!is_number(l) || !is_number(r) || to_double(r) == 0.0) return Value::null();
  return Value::float64(to_double(l) / to_double(r));
}

Result arithmetic_mod_checked(const Value& l, const Value& r) {
  if (both(l, r, Kind::Int64)) {
    const std::int64_t a = l.as_int64();
    const std::int64_t b = r.as_int64();
    if (b == 0) return std::unexpected("Integer modulo by zero");
    // The remainder would be 0, but C++ leaves it undefined because the matching quotient does not
    // fit.
    if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
      return std::unexpected(integer_overflow("modulo", a, "%", b));
    }
    // The remainder takes the sign of the left side: -7 % 3 is -1. fmod below does the same, so
    // -7.5 and 2 give -1.5.
    return Value::int64(a % b);
  }
  if (!is_number(l) || !is_number(r) || to_double(r) == 0.0) return Value::null();
  return Value::float64(std::fmod(to_double(l), to_double(r)));
}

// Unlike arithmetic_add_checked, this gives text for any two non-null values: two integers are
// written one after the other instead of summed, and lists are formatted rather than joined.
Value string_concat(const Value& left, const Value& right) {
  if (left.is_null() || right.is_null()) return Value::null();
  if (left.is(Kind::String) && right.is(Kind::String)) return Value::joined_string(left.as_string(), right.as_string());
  return Value::string(format_value_compact(left) + format_value_compact(right));
}

}  // namespace ombrel::datatypes
