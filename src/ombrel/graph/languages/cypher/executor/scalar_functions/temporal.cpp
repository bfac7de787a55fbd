/*
 * Evaluates the Cypher functions that build, shift, truncate and compare dates, times and
 * durations. CypherExecutor::eval_temporal_fn wraps the executor, name, unevaluated arguments and
 * row in a Call and serves it from one constant name table, whose handlers evaluate their own
 * arguments. Handlers keep Null apart from failure: a wrong argument count or kind fails the call,
 * while text that does not parse or a shifted date out of range gives Null. Kind::DateTime stands
 * for a bare date here and Kind::Timestamp for a date with a time, so mixed arguments are first
 * brought to Timestamps at midnight. Nothing is kept between calls; the current time comes from
 * the executor's clock.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/temporal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/features/timeseries/date_query.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/family_table.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/iso_datetime.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/call_failure.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::temporal {
namespace {

// Exclusive bound on a month shift in either direction. It keeps the month index in
// checked_shift_months far from 64-bit overflow, which a count near 2^63 would otherwise reach
// once the date's own months are added.
constexpr std::int64_t kMonthShiftLimit = std::int64_t{1} << 31;
// Day 28 exists in every month, so a failure at or below it cannot be cured by trying an earlier
// day.
constexpr std::uint32_t kShortestMonth = 28;

// The date of `day` in the month, or the month's last day when it is shorter.
std::optional<datatypes::Date> clamped_date(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  // Walks back from the wanted day: February 31 in 2024 tries 31 and 30, then succeeds at 29. A
  // day taken from a real date is at most 31, so there are at most four tries.
  for (;; --day) {
    if (auto date = datatypes::Date::from_civil(year, month, day)) return date;
    if (day <= kShortestMonth) return std::nullopt;  // no day of this month exists: out of range
  }
}

}  // namespace

std::optional<datatypes::Date> checked_shift_months(datatypes::Date date, std::int64_t months) {
  // A zero shift hands the date back as it is, with no range check here; supported_date still
  // checks it for the add_ functions.
  if (months == 0) return date;
  if (months >= kMonthShiftLimit || months <= -kMonthShiftLimit) return std::nullopt;
  const datatypes::CivilDate civil = date.civil();
  // Months counted from January of year 0, with the month zero-based so that division by 12 splits
  // year and month. 2024-01-31 plus 1 month gives 2024 * 12 + 0 + 1 = 24289.
  const std::int64_t index = std::int64_t{civil.year} * 12 + (civil.month - 1) + months;
  // Division rounded down, since C++ rounds toward zero: index -1 must be December of year -1, and
  // (-1 - 11) / 12 gives -1 where -1 / 12 would give 0.
  const std::int64_t year = index >= 0 ? index / 12 : (index - 11) / 12;
  // The remainder is 0 to 11 thanks to the rounding down, and 1 is added back for the calendar
  // month: 24289 - 2024 * 12 + 1 = 2, February.
  const auto month = static_cast<std::uint32_t>(index - year * 12 + 1);
  return clamped_date(year, month, civil.day);
}

std::expected<void, std::string> checked_component_add(std::int64_t& accumulator, std::int64_t amount,
                                                       std::int64_t factor, std::string_view unit) {
  std::int64_t product = 0;
  std::int64_t sum = 0;
  if (__builtin_mul_overflow(amount, factor, &product) || __builtin_add_overflow(accumulator, product, &sum)) {
    return std::unexpected(fmt::format("duration() {} component overflow", unit));
  }
  // Stored only after both checked steps succeed, which is what leaves the accumulator untouched
  // on overflow.
  accumulator = sum;
  return {};
}

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::temporal

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Date;
using datatypes::Kind;
using datatypes::Timestamp;
using scalar_functions::detail::Call;
using scalar_functions::detail::NamedHandler;
using scalar_functions::detail::Value;
using scalar_functions::detail::ValueOutcome;

constexpr std::int64_t kSecondsPerDay = Timestamp::kSecondsPerDay;
// Serves both to read and to write times, so 7:5:9 comes back padded as 07:05:09.
constexpr std::string_view kTimeOfDay = "%H:%M:%S";

// Whole days between any two dates fit a 32-bit day count, so no day total can overflow one.
static_assert((std::int64_t{Date::kMaxYear} - Date::kMinYear + 1) * 366 <= std::numeric_limits<std::int32_t>::max());

using scalar_functions::shared::fail;

// The local wall-clock time of the executor's clock.
Timestamp local_now(const Call& call) { return dir_graph::wall_clock_timestamp(call.executor.wall_clock(), true); }

ValueOutcome date_fn(const Call& call) {
  if (call.arity() != 1) return fail("date() requires 1 argument: date('2020-01-15')");
  auto value = call.arg(0);
  if (!value) return value;
  switch (value->kind()) {
    case Kind::String: {
      const auto query = features::timeseries::parse_date_query(value->as_string());
      // Only the date of the parsed query is kept. Text that does not parse is Null and not a
      // failure, so one bad cell does not stop a query.
      return query ? Value::date_time(query->date) : Value::null();
    }
    case Kind::DateTime:
    case Kind::Null: return value;
    default: return fail(fmt::format("date() argument must be a string, got {}", datatypes::debug_string(*value)));
  }
}

// A text with an offset becomes UTC; a text without one is taken as written.
ValueOutcome datetime_fn(const Call& call) {
  if (call.arity() > 1) {
    return fail("datetime() requires 0 or 1 argument: datetime() or datetime('2024-03-15T10:30:00')");
  }
  if (call.arity() == 0) return Value::timestamp(local_now(call));
  auto value = call.arg(0);
  if (!value) return value;
  switch (value->kind()) {
    case Kind::String: {
      const auto parsed = scalar_functions::shared::parse_iso_datetime(value->as_string());
      return scalar_functions::shared::map_or(parsed, Value::null());
    }
    // A bare date has no time of its own and is taken at its midnight.
    case Kind::DateTime: return Value::timestamp(Timestamp{value->as_date_time(), 0, 0});
    case Kind::Timestamp:
    case Kind::Null: return value;
    default:
      return fail(fmt::format("datetime() argument must be a string, got {}", datatypes::debug_string(*value)));
  }
}

// "HH:MM:SS" of a text written H:M:S or H:M (one or two digits each, nothing else).
Value time_of_day(std::string_view text) {
  // The form with seconds is tried first; the shorter one is a fallback, and text matching neither
  // is Null.
  auto parsed = datatypes::parse_timestamp(text, kTimeOfDay);
  if (!parsed) parsed = datatypes::parse_timestamp(text, "%H:%M");
  return parsed ? Value::string(datatypes::format_timestamp(*parsed, kTimeOfDay)) : Value::null();
}

// Selects the result as well as the parser: kDateTime gives a Timestamp, kTimeOfDay a String.
enum class LocalForm { kDateTime, kTimeOfDay };

// localdatetime(), localtime() and time(): the local clock, or a text read as its wall clock.
ValueOutcome local_temporal(const Call& call, LocalForm form) {
  if (call.arity() > 1) return fail("local temporal functions take 0 or 1 string argument");
  if (call.arity() == 0) {
    const Timestamp now = local_now(call);
    return form == LocalForm::kDateTime ? Value::timestamp(now)
                                        : Value::string(datatypes::format_timestamp(now, kTimeOfDay));
  }
  auto value = call.arg(0);
  // Returns a failed evaluation and a Null argument alike, unchanged, so the kind check below sees
  // only real values.
  if (!value || value->is(Kind::Null)) return value;
  if (!value->is(Kind::String)) return fail("local temporal argument must be a string");
  if (form == LocalForm::kTimeOfDay) return time_of_day(value->as_string());
  const auto parsed = scalar_functions::shared::parse_iso_datetime(value->as_string());
  // Takes the clock reading as written, where datetime() converts to UTC: 10:30 with offset +02:00
  // stays 10:30 here and becomes 08:30 there.
  return parsed ? Value::timestamp(parsed->wall_clock) : Value::null();
}

ValueOutcome localdatetime_fn(const Call& call) { return local_temporal(call, LocalForm::kDateTime); }
ValueOutcome localtime_fn(const Call& call) { return local_temporal(call, LocalForm::kTimeOfDay); }

// A DateTime as its midnight, or a Timestamp.
std::optional<Timestamp> instant_of(const Value& value) {
  if (value.is(Kind::DateTime)) return Timestamp{value.as_date_time(), 0, 0};
  if (value.is(Kind::Timestamp)) return value.as_timestamp();
  return std::nullopt;
}

// The whole seconds from `from` to `to`, truncated toward zero.
std::int64_t whole_seconds_between(const Timestamp& from, const Timestamp& to) {
  // The nanoseconds must join before the division: from 10.5 s to 12.0 s is 1.5 s and gives 1,
  // while subtracting the seconds alone would give 2. The product needs 128 bits because 64 bits
  // of nanoseconds cover only about 292 years.
  const __int128 nanos = static_cast<__int128>(to.epoch_seconds() - from.epoch_seconds()) * Timestamp::kNanosPerSecond +
                         (static_cast<std::int64_t>(to.nanos) - static_cast<std::int64_t>(from.nanos));
  return static_cast<std::int64_t>(nanos / Timestamp::kNanosPerSecond);
}

// The two instants of a two-argument call; nothing when either argument is Null.
Outcome<std::optional<std::pair<Timestamp, Timestamp>>> two_instants(const Call& call, std::string_view kind_message) {
  const auto values = scalar_functions::detail::evaluate_leading(call, 2);
  if (!values) return fail(values.error());
  const auto& [a, b, unused] = *values;
  // Tested before the kinds, so Null paired with an argument of a wrong kind still gives Null and
  // not the kind message.
  if (a.is(Kind::Null) || b.is(Kind::Null)) return std::nullopt;
  const auto first = instant_of(a);
  const auto second = instant_of(b);
  if (!first || !second) return fail(std::string(kind_message));
  return std::pair{*first, *second};
}

ValueOutcome date_diff_fn(const Call& call) {
  if (call.arity() != 2) return fail("date_diff() requires 2 date arguments");
  const auto instants = two_instants(call, "date_diff() arguments must be dates");
  // The outer level of the result carries a failure and the inner one an empty pair for Null,
  // hence the two tests before the double dereference.
  if (!instants) return fail(instants.error());
  if (!*instants) return Value::null();
  const auto& [a, b] = **instants;
  // Counts from the second argument to the first, so a later first date gives a positive result:
  // March 10 against March 1 is 9. Part days are dropped toward zero, so 36 hours either way count
  // as 1 or -1.
  return Value::int64(whole_seconds_between(b, a) / kSecondsPerDay);
}

// Whole days and the remaining seconds, both with the sign of the difference.
ValueOutcome duration_between_fn(const Call& call) {
  if (call.arity() != 2) return fail("duration.between() requires 2 datetime arguments");
  const auto instants = two_instants(call, "duration.between() arguments must be datetime values");
  if (!instants) return fail(instants.error());
  if (!*instants) return Value::null();
  const auto& [start, end] = **instants;
  const std::int64_t seconds = whole_seconds_between(start, end);
  const std::int64_t days = seconds / kSecondsPerDay;
  // Months stay 0, as a span of days has no fixed length in months. 36 hours give 1 day and 43200
  // seconds, and the reverse gives -1 and -43200. The cast cannot lose bits because of the
  // static_assert on the supported years.
  return Value::duration(0, static_cast<std::int32_t>(days), seconds - days * kSecondsPerDay);
}

// The values index the totals in duration_fn, so their order and count must match that array.
// Being unscoped, the enum converts to an index without a cast.
enum Component : std::size_t { kMonths, kDays, kSeconds };

// Maps a key of the duration literal to the total it feeds and to its size in that total's base
// unit: months, days or seconds.
struct DurationUnit {
  std::string_view key;
  Component component;
  std::int64_t factor;
};

// Nothing carries from one component to another: 48 hours stay 172800 seconds and do not become 2
// days. Keys are matched exactly, case included.
constexpr DurationUnit kDurationUnits[] = {
    {"years", kMonths, 12}, {"months", kMonths, 1},    {"weeks", kDays, 7},      {"days", kDays, 1},
    {"hours", kSeconds, 3600}, {"minutes", kSeconds, 60}, {"seconds", kSeconds, 1},
};

// An Int64, a whole finite Float64 within 64 bits, or Null as zero.
std::optional<std::int64_t> whole_amount(const Value& value) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (value.is(Kind::Null)) return 0;
  if (value.is(Kind::Int64)) return value.as_int64();
  if (!value.is(Kind::Float64)) return std::nullopt;
  const double x = value.as_float64();
  // The lower bound is allowed and the upper one is not, because -2^63 fits a signed 64-bit
  // integer and 2^63 does not; casting a double outside that range is undefined. So 2.0 passes,
  // while 1.5, NaN and infinity give nothing.
  if (!std::isfinite(x) || std::trunc(x) != x || x < -kTwoTo63 || x >= kTwoTo63) return std::nullopt;
  return static_cast<std::int64_t>(x);
}

std::optional<std::int32_t> narrowed(std::int64_t total) {
  if (total < std::numeric_limits<std::int32_t>::min() || total > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(total);
}

// The entries of the literal in written order, each into its component; repeated keys add up.
ValueOutcome duration_fn(const Call& call) {
  if (call.arity() != 1) return fail("duration() requires 1 map argument: duration({days: N})");
  // Reads the syntax tree and not an evaluated value, so a map that arrives through a variable is
  // refused even when its content would do.
  const auto* literal = std::get_if<ast::Expression::MapLiteral>(&call.args.front().kind);
  if (literal == nullptr) return fail("duration() requires a map literal: duration({days: N})");
  // Starts at zero, so components the literal does not mention, or an empty literal, contribute
  // nothing.
  std::array<std::int64_t, 3> totals{};
  for (const auto& [key, expression] : literal->entries) {
    auto value = call.executor.evaluate_expression(expression, call.row);
    if (!value) return value;
    // The amount is judged before the key is looked up, so an unknown key with a text value
    // reports the missing number first.
    const auto amount = whole_amount(*value);
    if (!amount) return fail(fmt::format("duration({{{}: ...}}) expects a number", key));
    const auto* unit = std::find_if(std::begin(kDurationUnits), std::end(kDurationUnits),
                                    [&](const DurationUnit& u) { return u.key == key; });
    if (unit == std::end(kDurationUnits)) {
      return fail(fmt::format(
          "duration(): unknown key '{}' (expected years/months/weeks/days/hours/minutes/seconds)", key));
    }
    // Weeks and days share a total: {weeks: 1, days: 3} adds 1 * 7 and 3 * 1 to make 10 days.
    auto added = scalar_functions::temporal::checked_component_add(totals[unit->component], *amount, unit->factor, key);
    if (!added) return fail(std::move(added.error()));
  }
  // Narrowed only once all entries are in, so a partial sum may pass 32 bits: 3000000000 days and
  // -400000000 weeks end at 200000000 days and are accepted. Seconds keep their 64 bits.
  const auto months = narrowed(totals[kMonths]);
  if (!months) return fail("duration() calendar months exceed the supported i32 range");
  const auto days = narrowed(totals[kDays]);
  if (!days) return fail("duration() calendar days exceed the supported i32 range");
  return Value::duration(*months, *days, totals[kSeconds]);
}

// The date and the second argument of add_days, add_months, add_years and date_truncate:
// nothing when either is Null; the kind message unless the first is a DateTime and the second
// of `operand`'s kind.
struct DateCall {
  std::string_view arity_message;
  std::string_view kind_message;
  // The kind the second argument must have: Int64 for a count, String for a unit.
  Kind operand;
};

Outcome<std::optional<std::pair<Date, Value>>> date_and_operand(const Call& call, const DateCall& shape) {
  if (call.arity() != 2) return fail(std::string(shape.arity_message));
  auto values = scalar_functions::detail::evaluate_leading(call, 2);
  if (!values) return fail(std::move(values.error()));
  auto& [date, operand, unused] = *values;
  if (date.is(Kind::Null) || operand.is(Kind::Null)) return std::nullopt;
  // No conversion is made: a count of 2.0 fails here, although duration() accepts it as an amount.
  if (!date.is(Kind::DateTime) || !operand.is(shape.operand)) return fail(std::string(shape.kind_message));
  return std::pair{date.as_date_time(), std::move(operand)};
}

// A shifted date inside the supported years, else Null.
Value supported_date(std::optional<Date> date) {
  // Covers a shift that found no date as well as one outside the supported years. An unshifted
  // date is checked too.
  if (!date || !features::timeseries::kSupportedYears.contains(date->civil().year)) return Value::null();
  return Value::date_time(*date);
}

using DateShift = std::optional<Date> (*)(Date date, std::int64_t count);

// Shared path of the add_ functions: check and evaluate the operands, apply `shift`, then check
// the range. `shape` must ask for an Int64 operand, since the count is read as one.
ValueOutcome shift_date(const Call& call, const DateCall& shape, DateShift shift) {
  const auto operands = date_and_operand(call, shape);
  if (!operands) return fail(operands.error());
  if (!*operands) return Value::null();
  const auto& [date, count] = **operands;
  return supported_date(shift(date, count.as_int64()));
}

std::optional<Date> shifted_days(Date date, std::int64_t days) {
  // Used only as a range test. Any two dates lie less than 2^31 days apart, so a count beyond 32
  // bits cannot land on a date.
  if (!narrowed(days)) return std::nullopt;
  return date.plus_days(days);
}

std::optional<Date> shifted_years(Date date, std::int64_t years) {
  std::int64_t months = 0;
  // A count too large to express in months becomes Null like other results out of range. Going
  // through months also clamps leap days: 2024-02-29 plus 1 year is 2025-02-28.
  if (__builtin_mul_overflow(years, 12, &months)) return std::nullopt;
  return scalar_functions::temporal::checked_shift_months(date, months);
}

ValueOutcome add_days_fn(const Call& call) {
  return shift_date(call,
                    {"add_days() requires 2 args: add_days(date, n_days)", "add_days() expects (date, integer)",
                     Kind::Int64},
                    shifted_days);
}

ValueOutcome add_months_fn(const Call& call) {
  return shift_date(call,
                    {"add_months() requires 2 args: add_months(date, n_months)",
                     "add_months() expects (date, integer)", Kind::Int64},
                    scalar_functions::temporal::checked_shift_months);
}

ValueOutcome add_years_fn(const Call& call) {
  return shift_date(call,
                    {"add_years() requires 2 args: add_years(date, n_years)", "add_years() expects (date, integer)",
                     Kind::Int64},
                    shifted_years);
}

// The Monday on or before `date`; 1970-01-01 was a Thursday.
std::optional<Date> week_start(Date date) {
  const std::int64_t days = date.days_since_epoch();
  // Days since the last Monday, 0 to 6. Day 0, a Thursday, gives 3. The second modulo is for dates
  // before 1970, where the C++ remainder is negative: day -4, a Sunday, gives -1, then 6.
  const std::int64_t since_monday = ((days + 3) % 7 + 7) % 7;
  return date.plus_days(-since_monday);
}

ValueOutcome date_truncate_fn(const Call& call) {
  const auto operands = date_and_operand(
      call,
      {"date_truncate() requires 2 args: date_truncate(date, 'year'|'month'|'week'|'day')",
       "date_truncate() expects (date, string)", Kind::String});
  if (!operands) return fail(operands.error());
  if (!*operands) return Value::null();
  const auto& [date, unit_value] = **operands;
  // A view into the text held by `operands`, which therefore has to stay alive until the last use
  // of `unit`.
  const std::string_view unit = unit_value.as_string();
  const datatypes::CivilDate civil = date.civil();
  std::optional<Date> start;
  if (unit == "year" || unit == "years") {
    start = Date::from_civil(civil.year, 1, 1);
  } else if (unit == "month" || unit == "months") {
    start = Date::from_civil(civil.year, civil.month, 1);
  } else if (unit == "week" || unit == "weeks") {
    start = week_start(date);
  } else if (unit == "day" || unit == "days") {
    start = date;
  } else {
    return fail(fmt::format("date_truncate() unit must be year/month/week/day, got '{}'", unit));
  }
  return start ? Value::date_time(*start) : Value::null();
}

// Ordered by length, then bytes.
constexpr NamedHandler kTemporalEntries[] = {
    {"date", date_fn},
    {"time", localtime_fn},
    {"add_days", add_days_fn},
    {"datediff", date_diff_fn},
    {"datetime", datetime_fn},
    {"duration", duration_fn},
    {"add_years", add_years_fn},
    {"date_diff", date_diff_fn},
    {"localtime", localtime_fn},
    {"add_months", add_months_fn},
    {"date_truncate", date_truncate_fn},
    {"localdatetime", localdatetime_fn},
    {"duration.between", duration_between_fn},
};
// Single source for dispatch, served_names() and temporal_family(): a function added to the
// entries appears in all three.
constexpr scalar_functions::detail::FamilyTable kTemporalFunctions{kTemporalEntries};

}  // namespace

FamilyOutcome CypherExecutor::eval_temporal_fn(std::string_view name, std::span<const ast::Expression> args,
                                               const ResultRow& row) const {
  return scalar_functions::detail::serve(kTemporalFunctions, {*this, name, args, row});
}

std::vector<std::string_view> scalar_functions::temporal::served_names() {
  return detail::table_names(kTemporalFunctions);
}

const scalar_functions::detail::FamilyTable& scalar_functions::detail::temporal_family() { return kTemporalFunctions; }

}  // namespace ombrel::graph::languages::cypher::executor
