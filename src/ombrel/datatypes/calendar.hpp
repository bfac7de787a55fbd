#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::datatypes {

// A proleptic Gregorian year, month (1-12) and day (1-31).
struct CivilDate {
  std::int32_t year;
  std::uint32_t month;
  std::uint32_t day;
};

// A calendar date without time of day or zone, held as days since 1970-01-01 so that the
// numeric order is the calendar order. Years run from kMinYear to kMaxYear.
class Date {
 public:
  static constexpr std::int32_t kMinYear = -262144;
  static constexpr std::int32_t kMaxYear = 262143;

  constexpr Date() = default;  // 1970-01-01
  // The date `days` after 1970-01-01; absent outside the supported years.
  static std::optional<Date> from_days(std::int64_t days);
  // The given calendar date; absent when it does not exist or lies outside the supported years.
  static std::optional<Date> from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

  std::int32_t days_since_epoch() const { return days_; }
  CivilDate civil() const;
  // This date moved by `days`; absent when the result leaves the supported years.
  std::optional<Date> plus_days(std::int64_t days) const;

  friend constexpr auto operator<=>(Date, Date) = default;

 private:
  constexpr explicit Date(std::int32_t days) : days_(days) {}
  std::int32_t days_ = 0;
};

// A date and time of day without zone. `nanos` of one billion or more marks a leap second.
struct Timestamp {
  static constexpr std::uint32_t kSecondsPerDay = 86400;
  static constexpr std::uint32_t kNanosPerSecond = 1000000000;

  Date date;
  std::uint32_t seconds = 0;  // since midnight, below 86400
  std::uint32_t nanos = 0;    // within the second

  friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;

  // The timestamp `days` later, time of day unchanged; absent when the date leaves the range.
  std::optional<Timestamp> plus_days(std::int64_t days) const;
  // The timestamp `delta` seconds later (negative: earlier); absent when the date leaves the range.
  std::optional<Timestamp> plus_seconds(std::int64_t delta) const;
  // Whole seconds since 1970-01-01T00:00:00 (the fraction is not included).
  std::int64_t epoch_seconds() const;
};

// "YYYY-MM-DD"; years outside 0..9999 carry an explicit sign and at least four digits.
std::string format_date(Date date);
// Formats with a strftime-style pattern: %Y %m %d %H %M %S, %.f (nothing for a zero fraction,
// else a dot and 3, 6 or 9 digits) and %%; other characters are copied.
std::string format_timestamp(const Timestamp& ts, std::string_view pattern);
// Reads `text` as a whole with a pattern of the same specifiers (a missing %H/%M/%S reads as
// zero); absent when the text does not match or names no valid date and time.
std::optional<Timestamp> parse_timestamp(std::string_view text, std::string_view pattern);

}  // namespace ombrel::datatypes
