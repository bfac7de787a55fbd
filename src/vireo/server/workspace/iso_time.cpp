#include "vireo/server/workspace/iso_time.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace vireo::server::workspace {
namespace {

// Seconds from 0000-03-01, where the day count of civil_to_days begins, to 1970-01-01.
constexpr std::int64_t kEpochOffsetSeconds = 62162035200;  // 719468 days
constexpr std::int64_t kDaysPerEra = 146097;               // 400 Gregorian years

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The date `days` after 1970-01-01, by eras of 400 years counted from 0000-03-01.
CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + kEpochOffsetSeconds / kSecondsPerDay;
  const std::int64_t era = (z >= 0 ? z : z - (kDaysPerEra - 1)) / kDaysPerEra;
  const std::int64_t day_of_era = z - era * kDaysPerEra;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / (kDaysPerEra - 1)) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  return CivilDate{year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Whether byte `at` of `text` begins a character (or is the end): a cut there splits none.
bool at_char_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The decimal integer `field`, with an optional leading "+" (or "-" when `signed_field`).
std::optional<std::int64_t> field_value(std::string_view field, bool signed_field) {
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || (signed_field && field.front() == '-'))) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  // from_chars would take a second sign itself: the digits must start right here.
  if (field.empty() || field.front() < '0' || field.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::string format_iso(std::chrono::sys_seconds time) {
  const std::int64_t seconds = std::max<std::int64_t>(time.time_since_epoch().count(), 0);
  const CivilDate date = civil_from_days(seconds / kSecondsPerDay);
  const std::int64_t of_day = seconds % kSecondsPerDay;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day, of_day / 3600,
                     of_day / 60 % 60, of_day % 60);
}

std::optional<std::chrono::sys_seconds> parse_iso(std::string_view text) {
  struct Span {
    std::size_t start;
    std::size_t length;
  };
  // Year, month, day, hour, minute, second.
  constexpr std::array<Span, 6> kFields{Span{0, 4}, Span{5, 2}, Span{8, 2}, Span{11, 2}, Span{14, 2}, Span{17, 2}};
  if (text.size() < 19) return std::nullopt;
  std::array<std::int64_t, 6> values{};
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const Span span = kFields[i];
    if (!at_char_boundary(text, span.start) || !at_char_boundary(text, span.start + span.length)) return std::nullopt;
    const auto value = field_value(text.substr(span.start, span.length), i == 0);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  const std::int64_t seconds = civil_to_days(values[0], values[1], values[2]) * kSecondsPerDay + values[3] * 3600 +
                               values[4] * 60 + values[5] - kEpochOffsetSeconds;
  if (seconds < 0) return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::seconds(seconds));
}

std::int64_t civil_to_days(std::int64_t year, std::int64_t month, std::int64_t day) {
  const bool early = month < 3;  // January and February count as months 10 and 11 of the year before
  const std::int64_t y = early ? year - 1 : year;
  const std::int64_t era = (y < 0 ? y - 399 : y) / 400;
  const std::int64_t q = (y - era * 400) / 4;
  const std::int64_t shifted_month = early ? month + 9 : month - 3;
  return (shifted_month * 153 + 2) / 5 + day + q - (early ? 365 : 0) + year * 365 + era * 97 - q / 25 - 1;
}

}  // namespace vireo::server::workspace
