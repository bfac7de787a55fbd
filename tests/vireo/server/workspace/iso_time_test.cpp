#include "vireo/server/workspace/iso_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace vireo::server::workspace {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

sys_seconds iso_instant(std::int64_t since_epoch) { return sys_seconds(seconds(since_epoch)); }

TEST(IsoTime, Format) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00"},
      {-1, "1970-01-01T00:00:00"},  // before the epoch: the epoch
      {-86400LL * 400, "1970-01-01T00:00:00"},
      {1738307109, "2025-01-31T07:05:09"},
      {951782400, "2000-02-29T00:00:00"},
      {4107542399, "2100-02-28T23:59:59"},
      {253402300799, "9999-12-31T23:59:59"},
      {253402300800, "10000-01-01T00:00:00"},  // five-digit year
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_iso(iso_instant(c.seconds)), c.text);
    if (c.seconds >= 0 && c.seconds < 253402300800) {
      EXPECT_EQ(parse_iso(c.text), iso_instant(c.seconds));
    }
  }
}

TEST(IsoTime, Parse) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;  // absent: the text is refused
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00", 0},
      {"1970-01-01T00:00:00Z", 0},            // everything from byte 19 on is ignored
      {"2025-01-31T07:05:09.123+02:00", 1738307109},
      {"2025/01/31 07.05.09", 1738307109},    // the separators are not examined
      {"1970-01-01T00:00:0", std::nullopt},   // 18 bytes
      {"", std::nullopt},
      {"1969-12-31T23:59:59", std::nullopt},  // before the epoch
      {"2025-+1-31T07:05:09", 1738307109},    // a leading "+" on a field
      {"+202-01-31T07:05:09", std::nullopt},  // a "+" year has three digits: long before 1970
      {"+2025-01-31T07:05:09", std::nullopt},  // the year is "+202" and the month "-0", refused
      {"2025-13-01T00:00:00", 1767225600},    // month 13 enters unchanged: January of 2026
      {"2026-01-01T00:00:00", 1767225600},
      {"2025-01-01T00:00:61", 1735689661},    // second 61 too
      {"2025--1-31T07:05:09", std::nullopt},  // "-" only on the year
      {"2025-+-1-31T07:05:0", std::nullopt},
      {"2025-0a-31T07:05:09", std::nullopt},
      {"2025- 1-31T07:05:09", std::nullopt},
      {"2025-01-31T07:05:+", std::nullopt},
      {"202\xc3\xa9-01-31T07:05:09", std::nullopt},  // the year ends inside "é"
      {"2025-01-31T07:05:0\xc3\xa9", std::nullopt},  // and so does the second
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_iso(c.text);
    if (c.seconds) {
      EXPECT_EQ(parsed, iso_instant(*c.seconds));
    } else {
      EXPECT_EQ(parsed, std::nullopt);
    }
  }
}

TEST(IsoTime, CivilToDays) {
  EXPECT_EQ(civil_to_days(1970, 1, 1), 719468);
  EXPECT_EQ(civil_to_days(0, 3, 1), 0);
  EXPECT_EQ(civil_to_days(2000, 3, 1) - civil_to_days(2000, 2, 28), 2);  // 2000 is a leap year
  EXPECT_EQ(civil_to_days(1900, 3, 1) - civil_to_days(1900, 2, 28), 1);  // 1900 is not
  EXPECT_EQ(civil_to_days(-1, 3, 1), -366);                              // year -1 (1 BC) is a leap year
  EXPECT_EQ(civil_to_days(-400, 3, 1), -146097);
}

}  // namespace
}  // namespace vireo::server::workspace
