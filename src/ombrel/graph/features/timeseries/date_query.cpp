/*
 * Parses date strings of one to three dash-separated parts and computes where the period they name
 * ends. parse_date_query trims the text, splits it, reads each part as a number and leaves the
 * range check to form_date, which also derives the precision from the parts present. Errors in the
 * form of a part quote the text as given, while range errors print the parsed numbers. expand_end
 * works on dates alone and does not depend on the parser.
 */
#include "ombrel/graph/features/timeseries/date_query.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/text/utf8.hpp"

namespace ombrel::graph::features::timeseries {
namespace {

// Returns at least one part, even for empty text, so the caller may read parts[0] unchecked. Empty
// pieces are kept: "2024-" gives "2024" and "", which then fails as an invalid month. A leading
// dash gives an empty year, so negative years cannot be written in this form.
std::vector<std::string_view> split_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t dash = text.find('-', from);
    parts.push_back(text.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
    if (dash == std::string_view::npos) return parts;
    from = dash + 1;
  }
}

// The whole part as a decimal of type T, one leading '+' allowed.
template <class T>
std::optional<T> read_number(std::string_view part) {
  // std::from_chars does not accept a plus sign, so one is removed here; a second one makes the
  // read fail.
  if (part.starts_with('+')) part.remove_prefix(1);
  T value{};
  const char* end = part.data() + part.size();
  const auto [stop, error] = std::from_chars(part.data(), end, value);
  // Requiring stop to equal end rejects trailing characters such as "12x"; a number too large for
  // T is reported through error.
  if (part.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::unexpected<std::string> invalid_part(std::string_view what, std::string_view part, std::string_view text) {
  return std::unexpected(fmt::format("Invalid {} '{}' in date string '{}'", what, part, text));
}

std::expected<DateQuery, std::string> form_date(std::int32_t year, std::optional<std::uint32_t> month,
                                                std::optional<std::uint32_t> day) {
  // The year is tested first, so from_civil is called for supported years alone.
  const auto date = kSupportedYears.contains(year) ? datatypes::Date::from_civil(year, month.value_or(1), day.value_or(1))
                                                   : std::nullopt;
  if (date) return DateQuery{*date, day ? DatePrecision::Day : month ? DatePrecision::Month : DatePrecision::Year};
  // A day is present only together with a month, which makes dereferencing month valid here.
  if (day) return std::unexpected(fmt::format("Invalid date: {}-{}-{} out of range", year, *month, *day));
  if (month) return std::unexpected(fmt::format("Invalid date: {}-{} out of range", year, *month));
  return std::unexpected(fmt::format("Invalid date: year {} out of range", year));
}

}  // namespace

std::expected<DateQuery, std::string> parse_date_query(std::string_view text) {
  const std::vector<std::string_view> parts = split_parts(common::text::trim_unicode(text));
  if (parts.size() > 3) {
    return std::unexpected(
        fmt::format("Invalid date string '{}'. Expected: 'YYYY', 'YYYY-M', or 'YYYY-M-D'", text));
  }
  const auto year = read_number<std::int32_t>(parts[0]);
  if (!year) return invalid_part("year", parts[0], text);
  std::optional<std::uint32_t> month;
  if (parts.size() > 1) {
    month = read_number<std::uint32_t>(parts[1]);
    if (!month) return invalid_part("month", parts[1], text);
  }
  std::optional<std::uint32_t> day;
  if (parts.size() > 2) {
    day = read_number<std::uint32_t>(parts[2]);
    if (!day) return invalid_part("day", parts[2], text);
  }
  return form_date(*year, month, day);
}

datatypes::Date expand_end(datatypes::Date date, DatePrecision precision) {
  // Finds the first day of the next period and steps back one day, which avoids a table of month
  // lengths: for February 2024, March 1 minus one day is February 29.
  const datatypes::CivilDate civil = date.civil();
  std::optional<datatypes::Date> next;
  switch (precision) {
    case DatePrecision::Year: next = datatypes::Date::from_civil(std::int64_t{civil.year} + 1, 1, 1); break;
    case DatePrecision::Month:
      // December has no month 13 to move to, so it continues with January 1 of the next year.
      next = civil.month == 12 ? datatypes::Date::from_civil(std::int64_t{civil.year} + 1, 1, 1)
                               : datatypes::Date::from_civil(civil.year, civil.month + 1, 1);
      break;
    case DatePrecision::Day: return date;
  }
  const auto end = next ? next->plus_days(-1) : std::nullopt;
  return end.value_or(date);
}

}  // namespace ombrel::graph::features::timeseries
