/*
 * Exercises Value, the parsed form of JSON: what it keeps from the text, how lookups and copies
 * behave, and how records decode from it. Numbers keep their spelling and members their order,
 * repeated names included. Sorting, lookup and decoding all settle a repeated name in favour of
 * the later member.
 */
#include "common/json/value.hpp"

#include <gtest/gtest.h>

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "test_records.hpp"

namespace common::json {
namespace {

TEST(Value, KeepsNumbersAsWrittenAndMembersInOrder) {
  const std::string text = R"({"b":18446744073709551615,"a":[-0,1.50,1e400000000000000000000],"c":"\u00e9"})";
  auto parsed = Value::parse(text);
  ASSERT_FALSE(parsed.has_value());  // 1e4e20 overflows a double
  parsed = Value::parse(R"({"b":18446744073709551615,"a":[-0,1.50,2E-3],"c":"\u00e9","b":true})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->to_text(Layout::kCompact),
            "{\"b\":18446744073709551615,\"a\":[-0,1.50,2E-3],\"c\":\"\xC3\xA9\",\"b\":true}");
  // Sorting merges the repeated "b" into its later value, true.
  EXPECT_EQ(parsed->sorted().to_text(Layout::kCompact), "{\"a\":[-0,1.50,2E-3],\"b\":true,\"c\":\"\xC3\xA9\"}");
  const Value* b = parsed->find("b");
  ASSERT_NE(b, nullptr);
  // A boolean, so find() returned the later "b" and not the number.
  EXPECT_NE(b->as_bool(), nullptr);
  const auto& a = *parsed->find("a")->as_array();
  // "-0" is refused as unsigned but reads as the signed integer 0.
  EXPECT_EQ(a[0].as_u64(), std::nullopt);
  EXPECT_EQ(a[0].as_i64(), 0);
  EXPECT_EQ(a[1].as_u64(), std::nullopt);
  EXPECT_EQ(a[2].as_f64(), 2e-3);
  EXPECT_EQ(parsed->find("zz"), nullptr);
  EXPECT_EQ(Value::from_u64(7).as_u64(), 7u);
  EXPECT_EQ(Value::from_f64(60.0).to_text(Layout::kCompact), "60.0");
  EXPECT_TRUE(Value::from_f64(std::numeric_limits<double>::quiet_NaN()).is_null());
}

TEST(Value, CopiesAreIndependent) {
  Value original = Value::array({Value::from_u64(1)});
  Value copy = original;
  // Changes the copy's array in place; shared storage would show up in original.
  copy.as_array()->push_back(Value::string("x"));
  EXPECT_EQ(original.to_text(Layout::kCompact), "[1]");
  EXPECT_EQ(copy.to_text(Layout::kCompact), "[1,\"x\"]");
}

TEST(Value, DecodingAParsedValueMeetsMembersInNameOrderWithoutPositions) {
  struct Case { const char* name; const char* text; std::string expected; };
  const Case cases[] = {
      {"unknown key first in name order", R"({"c": "x", "aaa": 1})",
       "unknown field `aaa`, expected one of `a`, `b`, `c`"},
      {"wrong type first in name order", R"({"zzz": 1, "a": 5})", "invalid type: integer `5`, expected a string"},
      {"missing after all members", R"({"b": "x", "c": 1})", "missing field `a`"},
      {"repeated name keeps the later", R"({"a": 1, "b": "x", "c": 2, "a": "y"})", "ok"},
      {"integer kind kept", R"({"a": "x", "b": "y", "c": 2.0})", "invalid type: floating point `2.0`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = Value::parse(c.text);
    ASSERT_TRUE(parsed.has_value());
    // Name order decides which error is reported. In the first case "aaa" comes before "c", so the
    // unknown field wins over the wrong type of c; in the second "a" comes before "zzz", so the
    // type error wins. In the fourth, the number under "a" would fail, but the later "y" has
    // replaced it.
    auto decoded = decode_value<testrec::Strict3>(*parsed);
    EXPECT_EQ(decoded ? "ok" : decoded.error().message(), c.expected);
  }
}

}  // namespace
}  // namespace common::json
