/*
 * Converts between calendar dates and day numbers, moves dates and timestamps within the supported
 * years, and formats and parses them by pattern. Both conversions use a year that starts in March
 * and work inside 400-year eras. Formatting splits the date once and then walks the pattern;
 * parsing walks pattern and text in step into plain fields, which are range-checked only
 * afterwards and then joined into a Timestamp. A leap second passes through both as second 59 with
 * nanos of one billion or more.
 */
#include "ombrel/datatypes/calendar.hpp"

#include <fmt/format.h>

namespace ombrel::datatypes {
namespace {

// 400 years of 365 days plus 97 leap days; the calendar repeats after this many days.
constexpr std::int64_t kDaysPer400Years = 146097;
constexpr std::int64_t kEpochShift = 719468;  // days from 0000-03-01 to 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date (years counted from March, so the leap
// day falls at the end of the counted year).
constexpr std::int64_t days_from_civil(std::int64_t y, std::uint32_t m, std::uint32_t d) {
  // January and February belong to the counted year that began the March before, so 1970-01-01 is
  // computed with y = 1969.
  y -= m <= 2 ? 1 : 0;
  // Integer division truncates toward zero, so negative years are shifted to round down: year -1
  // gives (-1 - 399) / 400 = -1, which keeps yoe within 0..399 (here 399).
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // (153 * n + 2) / 5 is the number of days before month n counted from March: April (1) gives 31,
  // May (2) gives 61.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * kDaysPer400Years + doe - kEpochShift;
}

constexpr CivilDate civil_from_days(std::int64_t z) {
  z += kEpochShift;
  // Rounds down for days before 0000-03-01, as for negative years above, so doe stays within
  // 0..146096.
  const std::int64_t era = (z >= 0 ? z : z - (kDaysPer400Years - 1)) / kDaysPer400Years;
  const std::int64_t doe = z - era * kDaysPer400Years;
  // Takes the leap days out before dividing by 365. The last term matters only on the era's final
  // day: 146096 gives 145999 / 365 = 399, where without it the result would be year 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula: doy 31 gives 157 / 153 = 1, which is April, and the day becomes 31
  // - 31 + 1 = 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the calendar year after the counted one.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return CivilDate{static_cast<std::int32_t>(y), m, d};
}

// The day numbers of the first and last supported date. Both fit in 32 bits, so a day number
// checked against them can be narrowed without loss.
constexpr std::int64_t kMinDays = days_from_civil(Date::kMinYear, 1, 1);
constexpr std::int64_t kMaxDays = days_from_civil(Date::kMaxYear, 12, 31);

bool is_leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month indexes the table, so it must already be within 1..12; from_civil checks that first.
std::uint32_t days_in_month(std::int64_t y, std::uint32_t m) {
  static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// The sign is written apart from the digits because inside the {:04} field it would take one of
// the four places: -5 becomes -0005, and 12345 becomes +12345.
void append_year(std::string& out, std::int32_t year) {
  if (year >= 0 && year <= 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}", year);
  } else {
    fmt::format_to(std::back_inserter(out), "{}{:04}", year < 0 ? '-' : '+',
                   year < 0 ? -static_cast<std::int64_t>(year) : year);
  }
}

// The remainder drops the extra billion of a leap second. The shortest of three widths that loses
// nothing is used: 500000000 gives .500, while 1500 gives .000001500.
void append_fraction(std::string& out, std::uint32_t nanos) {
  const std::uint32_t frac = nanos % Timestamp::kNanosPerSecond;
  if (frac == 0) return;
  if (frac % 1000000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:03}", frac / 1000000);
  } else if (frac % 1000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:06}", frac / 1000);
  } else {
    fmt::format_to(std::back_inserter(out), ".{:09}", frac);
  }
}

void append_field(std::string& out, char spec, const Timestamp& ts, const CivilDate& civil) {
  const bool leap = ts.nanos >= Timestamp::kNanosPerSecond;
  switch (spec) {
    case 'Y': append_year(out, civil.year); break;
    case 'm': fmt::format_to(std::back_inserter(out), "{:02}", civil.month); break;
    case 'd': fmt::format_to(std::back_inserter(out), "{:02}", civil.day); break;
    case 'H': fmt::format_to(std::back_inserter(out), "{:02}", ts.seconds / 3600); break;
    case 'M': fmt::format_to(std::back_inserter(out), "{:02}", ts.seconds / 60 % 60); break;
    // A leap second is stored on second 59, so adding one prints 60.
    case 'S': fmt::format_to(std::back_inserter(out), "{:02}", ts.seconds % 60 + (leap ? 1 : 0)); break;
    case '%': out.push_back('%'); break;
    // An unknown specifier is copied with its percent sign; scan, in contrast, rejects it.
    default: out.push_back('%'); out.push_back(spec); break;
  }
}

// Reads the digits of one field at `pos`; absent when fewer than `min` digits are there.
std::optional<std::int64_t> read_digits(std::string_view text, std::size_t& pos, std::size_t min,
                                        std::size_t max) {
  std::int64_t value = 0;
  std::size_t count = 0;
  // Stops at `max` even when more digits follow and leaves them for the next pattern element: with
  // a maximum of 2, "123" yields 12.
  while (pos < text.size() && count < max && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++count;
  }
  if (count < min) return std::nullopt;
  return value;
}

// Takes digits greedily, so in a pattern %Y needs a non-digit after it. Nine digits cannot
// overflow; whether the year is supported is left to Date::from_civil.
std::optional<std::int64_t> read_year(std::string_view text, std::size_t& pos) {
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const auto digits = read_digits(text, pos, 1, 9);
  if (!digits) return std::nullopt;
  return negative ? -*digits : *digits;
}

// Reads ".digits" into nanoseconds; an absent dot reads as zero.
std::optional<std::int64_t> read_fraction(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != '.') return 0;
  ++pos;
  const std::size_t start = pos;
  auto digits = read_digits(text, pos, 1, 9);
  if (!digits) return std::nullopt;
  // Scales by the number of digits read, so that ".5" becomes 500000000 and ".05" becomes
  // 50000000.
  for (std::size_t n = pos - start; n < 9; ++n) *digits *= 10;
  return digits;
}

// The defaults stand for whatever the pattern does not name: "%H:%M" alone yields a time on
// 1970-01-01.
struct Fields {
  std::int64_t year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, nanos = 0;
};

std::optional<std::int64_t> read_field(std::string_view text, std::size_t& pos, char spec) {
  switch (spec) {
    case 'Y': return read_year(text, pos);
    case 'f': return read_fraction(text, pos);
    default: return read_digits(text, pos, 1, 2);
  }
}

// Null means that the specifier stores nothing; scan then tells "%%" from an unknown one.
std::int64_t* field_slot(Fields& f, char spec) {
  switch (spec) {
    case 'Y': return &f.year;
    case 'm': return &f.month;
    case 'd': return &f.day;
    case 'H': return &f.hour;
    case 'M': return &f.minute;
    case 'S': return &f.second;
    case 'f': return &f.nanos;
    default: return nullptr;
  }
}

std::optional<Fields> scan(std::string_view text, std::string_view pattern) {
  Fields fields;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      char spec = pattern[++i];
      // "%.f" is reduced to 'f' by stepping over the dot in the pattern; read_fraction consumes
      // the dot in the text and accepts its absence.
      if (spec == '.' && i + 1 < pattern.size() && pattern[i + 1] == 'f') spec = pattern[++i];
      std::int64_t* slot = field_slot(fields, spec);
      if (slot != nullptr) {
        const auto value = read_field(text, pos, spec);
        if (!value) return std::nullopt;
        *slot = *value;
        continue;
      }
      // For "%%", i now stands on the second percent sign, so the literal comparison below expects
      // one percent sign in the text.
      if (spec != '%') return std::nullopt;
    }
    if (pos >= text.size() || text[pos] != pattern[i]) return std::nullopt;
    ++pos;
  }
  // Text left over after the pattern is a mismatch.
  if (pos != text.size()) return std::nullopt;
  return fields;
}

}  // namespace

std::optional<Date> Date::from_days(std::int64_t days) {
  if (days < kMinDays || days > kMaxDays) return std::nullopt;
  return Date(static_cast<std::int32_t>(days));
}

std::optional<Date> Date::from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  // The month must be checked before days_in_month uses it as an index.
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  return Date(static_cast<std::int32_t>(days_from_civil(year, month, day)));
}

CivilDate Date::civil() const { return civil_from_days(days_); }

std::optional<Date> Date::plus_days(std::int64_t days) const {
  // No valid move is longer than the whole supported span. Rejecting longer ones first keeps the
  // addition below from overflowing for extreme arguments.
  if (days > kMaxDays - kMinDays || days < kMinDays - kMaxDays) return std::nullopt;
  return from_days(days_ + days);
}

std::optional<Timestamp> Timestamp::plus_days(std::int64_t days) const {
  const auto moved = date.plus_days(days);
  if (!moved) return std::nullopt;
  return Timestamp{*moved, seconds, nanos};
}

std::optional<Timestamp> Timestamp::plus_seconds(std::int64_t delta) const {
  const std::int64_t day_delta = delta / kSecondsPerDay;
  // The remainder has the sign of `delta` and is smaller than a day, so one carry is enough:
  // second 10 moved by -20 gives -10, which becomes second 86390 of the day before.
  std::int64_t second = static_cast<std::int64_t>(seconds) + delta % kSecondsPerDay;
  std::int64_t carry = 0;
  if (second < 0) {
    second += kSecondsPerDay;
    carry = -1;
  } else if (second >= kSecondsPerDay) {
    second -= kSecondsPerDay;
    carry = 1;
  }
  const auto moved = date.plus_days(day_delta + carry);
  if (!moved) return std::nullopt;
  return Timestamp{*moved, static_cast<std::uint32_t>(second), nanos};
}

std::int64_t Timestamp::epoch_seconds() const {
  // Widened before multiplying, because 32 bits would overflow from day 24856 on, in 2038.
  return static_cast<std::int64_t>(date.days_since_epoch()) * kSecondsPerDay + seconds;
}

std::string format_date(Date date) { return format_timestamp(Timestamp{date, 0, 0}, "%Y-%m-%d"); }

std::string format_timestamp(const Timestamp& ts, std::string_view pattern) {
  const CivilDate civil = ts.date.civil();
  std::string out;
  out.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A percent sign at the very end of the pattern has no specifier and is copied as it is.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out.push_back(pattern[i]);
    } else if (pattern.substr(i + 1, 2) == ".f") {
      append_fraction(out, ts.nanos);
      i += 2;
    } else {
      append_field(out, pattern[++i], ts, civil);
    }
  }
  return out;
}

std::optional<Timestamp> parse_timestamp(std::string_view text, std::string_view pattern) {
  const auto f = scan(text, pattern);
  // Checks the fields before they are narrowed and combined. Month zero and the day are left to
  // Date::from_civil, and second 60 is accepted in any minute.
  if (!f || f->hour > 23 || f->minute > 59 || f->second > 60 || f->month > 12) return std::nullopt;
  const auto date = Date::from_civil(f->year, static_cast<std::uint32_t>(f->month),
                                     static_cast<std::uint32_t>(f->day));
  if (!date) return std::nullopt;
  const bool leap = f->second == 60;  // a leap second is second 59 with the excess as fraction
  // With "%H:%M:%S%.f", 23:59:60.25 becomes second 86399 with 1250000000 nanos, so `seconds` stays
  // below 86400.
  const auto seconds = static_cast<std::uint32_t>(f->hour * 3600 + f->minute * 60 +
                                                  (leap ? 59 : f->second));
  const auto nanos = static_cast<std::uint32_t>(f->nanos + (leap ? Timestamp::kNanosPerSecond : 0));
  return Timestamp{*date, seconds, nanos};
}

}  // namespace ombrel::datatypes
