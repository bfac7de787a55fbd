/*
 * Reads date-time texts and turns them into timestamp values. parse_iso_datetime trims the text
 * and tries the forms from the strictest to the loosest, each starting again from the beginning of
 * the text. The RFC 3339 form is read by hand with a Cursor that the field readers share and move
 * forward, while the other forms are left to the calendar and date-query parsers. map_or then
 * makes a Value of the result, and only there is the offset applied.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/iso_datetime.hpp"

#include "common/text/utf8.hpp"
#include "ombrel/graph/features/timeseries/date_query.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared {
namespace {

using datatypes::Timestamp;

// The offset is not counted, so a text of this length passes the first test and fails later at
// utc_offset.
constexpr std::size_t kRfc3339MinLength = 19;  // YYYY-MM-DDTHH:MM:SS
constexpr std::int64_t kNanoDigits = 9;

// A cursor over the text that reads fixed-width fields.
struct Cursor {
  // The position never passes the end of the text, which keeps the subtraction in digits() from
  // wrapping.
  std::string_view text;
  std::size_t at = 0;

  // Moves only on success, so a field that is too short or holds another character leaves the
  // position unchanged.
  std::optional<std::int64_t> digits(std::size_t count) {
    if (text.size() - at < count) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at += count;
    return value;
  }
  bool take(char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
  bool take_any(std::string_view chars) {
    if (at >= text.size() || chars.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
  }
  bool done() const { return at == text.size(); }
};

// Reads a field of `width` digits after the separator `before`, when it is at most `max`.
std::optional<std::int64_t> field(Cursor& in, char before, std::size_t width, std::int64_t max) {
  // A '\0' stands for no separator. If the digits then fail, the separator stays consumed, so a
  // caller has to give up on the text and not try another reading at that position.
  if (before != '\0' && !in.take(before)) return std::nullopt;
  const auto value = in.digits(width);
  if (!value || *value > max) return std::nullopt;
  return value;
}

// ".digits" into nanoseconds (digits past the ninth dropped); zero without a dot.
std::optional<std::int64_t> fraction(Cursor& in) {
  if (!in.take('.')) return 0;
  std::int64_t nanos = 0;
  std::int64_t read = 0;
  while (in.at < in.text.size() && in.text[in.at] >= '0' && in.text[in.at] <= '9') {
    // Digits past the ninth are still consumed, or they would be taken for the start of the
    // offset.
    if (read++ < kNanoDigits) nanos = nanos * 10 + (in.text[in.at] - '0');
    ++in.at;
  }
  if (read == 0) return std::nullopt;
  // Short fractions are scaled up: ".5" reads 5 and becomes 500000000.
  for (std::int64_t n = read; n < kNanoDigits; ++n) nanos *= 10;
  return nanos;
}

// 'Z', 'z' or ±HH:MM as seconds east of UTC.
std::optional<std::int32_t> utc_offset(Cursor& in) {
  if (in.take_any("Zz")) return 0;
  // The sign is noted before take_any consumes it. "-08:00" gives -28800 and "+05:30" gives 19800.
  const bool west = in.at < in.text.size() && in.text[in.at] == '-';
  if (!in.take_any("+-")) return std::nullopt;
  const auto hours = field(in, '\0', 2, 23);
  const auto minutes = field(in, ':', 2, 59);
  if (!hours || !minutes) return std::nullopt;
  const auto seconds = static_cast<std::int32_t>(*hours * 3600 + *minutes * 60);
  return west ? -seconds : seconds;
}

std::optional<ParsedIsoDateTime> parse_rfc3339(std::string_view text) {
  if (text.size() < kRfc3339MinLength) return std::nullopt;
  Cursor in{text};
  const auto year = in.digits(4);
  const auto month = field(in, '-', 2, 12);
  const auto day = field(in, '-', 2, 31);
  // A failed field does not stop the ones after it from being tried, so they are checked together
  // here.
  if (!year || !month || !day || !in.take_any("Tt ")) return std::nullopt;
  const auto hour = field(in, '\0', 2, 23);
  const auto minute = field(in, ':', 2, 59);
  const auto second = field(in, ':', 2, 60);
  if (!hour || !minute || !second) return std::nullopt;
  const auto nanos = fraction(in);
  // An offset is required. Without one this form gives nothing, and the text goes on to the naive
  // forms.
  const auto offset = nanos ? utc_offset(in) : std::nullopt;
  if (!offset || !in.done()) return std::nullopt;
  // The field readers check upper limits only, so a day such as 31 April is left for the calendar
  // to judge.
  const auto date = datatypes::Date::from_civil(*year, static_cast<std::uint32_t>(*month), static_cast<std::uint32_t>(*day));
  if (!date) return std::nullopt;
  const bool leap = *second == 60;
  // 23:59:60 is stored as second 86399 with a whole extra second in the nanoseconds, which keeps
  // it apart from 23:59:59.
  const auto seconds = static_cast<std::uint32_t>(*hour * 3600 + *minute * 60 + (leap ? 59 : *second));
  const auto nanoseconds = static_cast<std::uint32_t>(*nanos + (leap ? Timestamp::kNanosPerSecond : 0));
  return ParsedIsoDateTime{Timestamp{*date, seconds, nanoseconds}, offset};
}

// The naive forms. The calendar's year field reads five or more digits without a sign, so a
// year past 9999 needs no retry with a '+' in front.
std::optional<Timestamp> parse_naive(std::string_view text) {
  if (auto ts = datatypes::parse_timestamp(text, "%Y-%m-%dT%H:%M:%S%.f")) return ts;
  return datatypes::parse_timestamp(text, "%Y-%m-%dT%H:%M");
}

}  // namespace

std::optional<ParsedIsoDateTime> parse_iso_datetime(std::string_view text) {
  text = common::text::trim_unicode(text);
  if (auto parsed = parse_rfc3339(text)) return parsed;
  if (auto naive = parse_naive(text)) return ParsedIsoDateTime{*naive, std::nullopt};
  if (text.find('T') != std::string_view::npos) return std::nullopt;
  const auto query = features::timeseries::parse_date_query(text);
  if (!query) return std::nullopt;
  return ParsedIsoDateTime{Timestamp{query->date, 0, 0}, std::nullopt};
}

datatypes::Value map_or(const std::optional<ParsedIsoDateTime>& parsed, datatypes::Value fallback) {
  if (!parsed) return fallback;
  if (!parsed->offset_seconds) return datatypes::Value::timestamp(parsed->wall_clock);
  // Time east of UTC is ahead, so the offset is subtracted: 12:00 at +02:00 is 10:00 UTC. A shift
  // that gives no timestamp yields the fallback.
  const auto utc = parsed->wall_clock.plus_seconds(-std::int64_t{*parsed->offset_seconds});
  return utc ? datatypes::Value::timestamp(*utc) : fallback;
}

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared
