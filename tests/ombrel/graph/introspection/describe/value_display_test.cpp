/*
 * Checks three ways of turning a Value into text: a compact display with an optional length limit,
 * a list of distinct displays, and a description of a value's nested shape. The distinct list
 * builds on the same cut texts as the compact display, so the limit also decides which values
 * count as equal. Most cases are tables of a value and its expected text, and that text doubles as
 * the failure message.
 */
#include "ombrel/graph/introspection/describe/value_display.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using datatypes::Date;
using datatypes::PropMap;
using datatypes::Timestamp;
using datatypes::Value;

// The result of from_civil is dereferenced without a check, so the arguments must form a real
// calendar date.
Value display_date(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  return Value::date_time(*Date::from_civil(year, month, day));
}

// The day is fixed at 2 January 2024 and seconds counts from its midnight. Nanos may go past one
// second, which the table below uses.
Value display_timestamp(std::uint32_t seconds, std::uint32_t nanos) {
  return Value::timestamp(Timestamp{*Date::from_civil(2024, 1, 2), seconds, nanos});
}

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(ValueDisplay, CompactTextPerKind) {
  const double inf = std::numeric_limits<double>::infinity();
  // Fractions print in groups of three digits, as many as needed: half a second gives .500, 1000
  // ns gives .000001, and zero gives none. Nanos of 1,250,000,000 on the day's last second show as
  // 23:59:60.250 and do not roll into the next day. Years outside four digits, or below zero,
  // carry a sign.
  const std::pair<Value, std::string> cases[] = {
      {Value::float64(3.0), "3"},
      {Value::float64(0.1), "0.1"},
      {Value::float64(1e21), "1000000000000000000000"},
      {Value::float64(std::nan("")), "NaN"},
      {Value::float64(inf), "inf"},
      {Value::float64(-inf), "-inf"},
      {Value::float64(-0.0), "-0"},
      {Value::int64(-42), "-42"},
      {Value::unique_id(4000000000u), "4000000000"},
      {Value::boolean(false), "false"},
      {Value::point(59.9, 10.75), "(59.9,10.75)"},
      {Value::duration(1, 2, 30), "dur(M=1,D=2,S=30)"},
      {Value::node_ref(7), "node#7"},
      {Value::null(), ""},
      {display_date(2024, 3, 7), "2024-03-07"},
      {display_date(12345, 1, 1), "+12345-01-01"},
      {display_date(-1, 12, 31), "-0001-12-31"},
      {display_timestamp(3 * 3600 + 4 * 60 + 5, 500'000'000), "2024-01-02 03:04:05.500"},
      {display_timestamp(3 * 3600 + 4 * 60 + 5, 0), "2024-01-02 03:04:05"},
      {display_timestamp(1, 1'000), "2024-01-02 00:00:01.000001"},
      {display_timestamp(1, 1), "2024-01-02 00:00:01.000000001"},
      {display_timestamp(23 * 3600 + 59 * 60 + 59, 1'250'000'000), "2024-01-02 23:59:60.250"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value_display_compact(value, std::nullopt), text) << text;
}

TEST(ValueDisplay, ContainersUseTheGeneralFormUncut) {
  const Value list = Value::list({Value::string(repeated("x", 100)), Value::int64(1)});
  // The limit of 8 has no effect on a list or a map. Inside them strings are quoted and a
  // timestamp has a T between date and time, where the compact form has a space.
  const std::string text = value_display_compact(list, 8);
  EXPECT_EQ(text, "[\"" + repeated("x", 100) + "\", 1]");
  const Value map = Value::map(PropMap::from_borrowed({{"at", display_timestamp(5, 0)}}));
  EXPECT_EQ(value_display_compact(map, 8), value_display_compact(map, std::nullopt));
  EXPECT_NE(value_display_compact(map, std::nullopt).find("2024-01-02T00:00:05"), std::string::npos);
}

TEST(ValueDisplay, StringsAreCutByCharacters) {
  const Value letters = Value::string("abcdefghij");
  // The limit includes the three dots, so 8 leaves five letters. A text exactly as long as the
  // limit stays whole, and limits of 3 or less do not cut, as no letter would fit beside the dots.
  EXPECT_EQ(value_display_compact(letters, 8), "abcde...");
  EXPECT_EQ(value_display_compact(letters, 9), "abcdef...");
  EXPECT_EQ(value_display_compact(letters, 10), "abcdefghij");
  EXPECT_EQ(value_display_compact(letters, 4), "a...");
  EXPECT_EQ(value_display_compact(letters, 3), "abcdefghij");
  EXPECT_EQ(value_display_compact(letters, 0), "abcdefghij");
  EXPECT_EQ(value_display_compact(letters, std::nullopt), "abcdefghij");

  // 41 characters take 82 bytes here, so a limit counted in bytes would cut the text at 41 as
  // well.
  const std::string two_byte = repeated("é", 41);
  EXPECT_EQ(value_display_compact(Value::string(two_byte), 40), repeated("é", 37) + "...");
  EXPECT_EQ(value_display_compact(Value::string(two_byte), 41), two_byte);
  // Six characters in 21 bytes: a limit of 5 keeps two of them, the letter and one whole note.
  const std::string mixed = "a" + repeated("\xF0\x9F\x8E\xB5", 5);  // one ASCII letter and four-byte notes
  EXPECT_EQ(value_display_compact(Value::string(mixed), 5), "a\xF0\x9F\x8E\xB5...");
}

TEST(ValueDisplay, TruncatedDisplaysKeepTheFirstOfEqualTexts) {
  const std::vector<Value> values{Value::int64(1), Value::string("1"), Value::string("abcdefXX"),
                                  Value::string("abcdefYY"), Value::null(), Value::float64(1.0), Value::null()};
  // Equality is judged on the shown text after the cut: the integer, the string and the float all
  // show "1", and both eight-letter strings become "abcd...". Without a limit those two stay
  // apart.
  EXPECT_EQ(truncated_value_displays(values, 7), (std::vector<std::string>{"1", "abcd...", ""}));
  EXPECT_EQ(truncated_value_displays(values, std::nullopt),
            (std::vector<std::string>{"1", "abcdefXX", "abcdefYY", ""}));
}

TEST(ValueDisplay, NestedShapes) {
  const Value inner = Value::map(PropMap::from_borrowed({{"x", Value::string("s")}}));
  const Value map = Value::map(PropMap::from_borrowed({{"b", Value::list({inner})}, {"a", Value::int64(1)}}));
  Value deep = Value::int64(1);
  // Five lists are wrapped around the integer, but the shape spells out four and puts "..." in
  // place of the fifth.
  for (int i = 0; i < 5; ++i) deep = Value::list({deep});
  // A list is described by its first element, so a null ahead of an integer gives list<null>, and
  // an empty list has nothing to go by and gives list<?>. Map keys come out in name order although
  // b was given first.
  const std::pair<Value, std::string> cases[] = {
      {map, "map{a: integer, b: list<map{x: string}>}"},
      {Value::list({}), "list<?>"},
      {Value::map(PropMap()), "map{}"},
      {deep, "list<list<list<list<...>>>>"},
      {Value::list({Value::null(), Value::int64(1)}), "list<null>"},
      {Value::list({display_timestamp(0, 0)}), "list<datetime>"},
      {Value::unique_id(1), "integer"},
      {Value::node_ref(1), "noderef"},
      {Value::duration(0, 0, 0), "duration"},
      {Value::point(0, 0), "point"},
  };
  for (const auto& [value, shape] : cases) EXPECT_EQ(infer_nested_shape(value), shape) << shape;
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
