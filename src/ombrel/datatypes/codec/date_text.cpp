/*
 * Writes and reads the text forms of dates and timestamps used in encodings. The writers fill the
 * caller's buffer through a moving pointer without checking its end, and the length is the
 * distance moved. The readers pass one position through small helpers, stop at the first that
 * fails, and accept only text that is used up completely. Apart from the year and the fraction,
 * each field has exactly two digits.
 */
#include "ombrel/datatypes/codec/date_text.hpp"

#include <cstdint>

namespace ombrel::datatypes::codec {
namespace {

constexpr std::uint32_t kNanosPerSecond = Timestamp::kNanosPerSecond;

// Writes `value` with at least `width` digits, zero padded; returns the end.
char* write_digits(char* out, std::uint64_t value, int width) {
  // The largest 64-bit value has 20 digits.
  char digits[20];
  int count = 0;
  // Digits come out lowest first and are copied back in reverse. The body runs at least once, so
  // zero still yields a digit; 7 with width 2 becomes "07".
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = count; i < width; ++i) *out++ = '0';
  while (count > 0) *out++ = digits[--count];
  return out;
}

char* write_date(Date date, char* out) {
  const CivilDate civil = date.civil();
  // The sign goes first so that the padding counts digits only: year -5 is written as -0005.
  if (civil.year < 0 || civil.year > 9999) *out++ = civil.year < 0 ? '-' : '+';
  const std::int64_t year = civil.year;
  out = write_digits(out, static_cast<std::uint64_t>(year < 0 ? -year : year), 4);
  *out++ = '-';
  out = write_digits(out, civil.month, 2);
  *out++ = '-';
  return write_digits(out, civil.day, 2);
}

// Reads exactly `count` digits at `pos`; advances past them.
std::optional<std::uint32_t> read_digits(std::string_view text, std::size_t& pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  // Callers ask for at most nine digits, so the value cannot exceed 999999999 and fits in 32 bits.
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // The position moves only once all digits have passed; a failed read leaves it unchanged.
  pos += count;
  return value;
}

bool expect_char(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Reads the date form at the start of `text`; `pos` ends after it.
std::optional<Date> read_date(std::string_view text, std::size_t& pos) {
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  // read_digits wants an exact count, so the length of the year is measured first. A tenth digit
  // is not counted and then fails as the expected '-'.
  std::size_t year_digits = 0;
  while (pos + year_digits < text.size() && text[pos + year_digits] >= '0' &&
         text[pos + year_digits] <= '9' && year_digits < 9) {
    ++year_digits;
  }
  if (year_digits < 4) return std::nullopt;
  const auto year = read_digits(text, pos, year_digits);
  if (!year || !expect_char(text, pos, '-')) return std::nullopt;
  const auto month = read_digits(text, pos, 2);
  if (!month || !expect_char(text, pos, '-')) return std::nullopt;
  const auto day = read_digits(text, pos, 2);
  if (!day) return std::nullopt;
  // The year is unsigned and must be widened to a signed type before it is negated.
  const std::int64_t signed_year = negative ? -static_cast<std::int64_t>(*year) : *year;
  return Date::from_civil(signed_year, *month, *day);
}

// Reads "." and 1 to 9 digits as nanoseconds; zero when no dot follows.
std::optional<std::uint32_t> read_fraction(std::string_view text, std::size_t& pos) {
  // The fraction is the last part of the form, so it has to use up the rest of the text. Anything
  // else there, such as a zone letter, fails here, and parse_date_time_form needs no end check of
  // its own.
  if (pos == text.size()) return 0;
  if (!expect_char(text, pos, '.')) return std::nullopt;
  const std::size_t digits = text.size() - pos;
  if (digits == 0 || digits > 9) return std::nullopt;
  auto value = read_digits(text, pos, digits);
  if (!value) return std::nullopt;
  // Fills up to nine places: "25" is multiplied by ten seven times and gives 250000000.
  for (std::size_t i = digits; i < 9; ++i) *value *= 10;
  return value;
}

}  // namespace

std::size_t write_date_form(Date date, char* out) { return write_date(date, out) - out; }

std::size_t write_date_time_form(const Timestamp& ts, char* out) {
  char* end = write_date(ts.date, out);
  const bool leap = ts.nanos >= kNanosPerSecond;
  // Without the extra billion, what remains is the fraction within second 60.
  const std::uint32_t nanos = leap ? ts.nanos - kNanosPerSecond : ts.nanos;
  *end++ = 'T';
  end = write_digits(end, ts.seconds / 3600, 2);
  *end++ = ':';
  end = write_digits(end, ts.seconds / 60 % 60, 2);
  *end++ = ':';
  end = write_digits(end, leap ? 60 : ts.seconds % 60, 2);
  if (nanos != 0) {
    *end++ = '.';
    // Uses the shortest of three widths that is exact: 1500000 nanoseconds are not whole
    // milliseconds and are written as .001500.
    if (nanos % 1000000 == 0) {
      end = write_digits(end, nanos / 1000000, 3);
    } else if (nanos % 1000 == 0) {
      end = write_digits(end, nanos / 1000, 6);
    } else {
      end = write_digits(end, nanos, 9);
    }
  }
  return end - out;
}

std::optional<Date> parse_date_form(std::string_view text) {
  std::size_t pos = 0;
  auto date = read_date(text, pos);
  // Text after a valid date makes the whole form invalid.
  if (!date || pos != text.size()) return std::nullopt;
  return date;
}

std::optional<Timestamp> parse_date_time_form(std::string_view text) {
  std::size_t pos = 0;
  const auto date = read_date(text, pos);
  if (!date || !expect_char(text, pos, 'T')) return std::nullopt;
  const auto hours = read_digits(text, pos, 2);
  if (!hours || !expect_char(text, pos, ':')) return std::nullopt;
  const auto minutes = read_digits(text, pos, 2);
  if (!minutes || !expect_char(text, pos, ':')) return std::nullopt;
  const auto seconds = read_digits(text, pos, 2);
  if (!seconds) return std::nullopt;
  const auto nanos = read_fraction(text, pos);
  // Two digits can reach 99, so the ranges are checked before the fields are combined; the date
  // was already checked by Date::from_civil.
  if (!nanos || *hours > 23 || *minutes > 59 || *seconds > 60) return std::nullopt;
  const bool leap = *seconds == 60;
  // 12:30:60 is stored as 43200 + 1800 + 59 = 45059 seconds with one billion nanos.
  return Timestamp{*date, *hours * 3600 + *minutes * 60 + (leap ? 59 : *seconds),
                   *nanos + (leap ? kNanosPerSecond : 0)};
}

}  // namespace ombrel::datatypes::codec
