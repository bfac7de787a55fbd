/*
 * Fixes the exact text a Value gives in each of its written forms: display, raw, compact and
 * debug. One table runs each value through the first three side by side, so a change to one form
 * shows against the others. Further tests cover a timestamp pattern passed by the caller, floats
 * that must read back unchanged, and the escapes and indentation of the debug form.
 */
#include "ombrel/datatypes/value_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "ombrel/datatypes/number_text.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "test_values.hpp"

namespace ombrel::datatypes {
namespace {
using namespace testing;

TEST(ValueText, DisplayRawAndCompactForms) {
  const double inf = std::numeric_limits<double>::infinity();
  const PropMap props = PropMap::from_borrowed({{"x", I(1)}});
  // The three expected texts belong to to_string, raw_string and format_value_compact, in that
  // order.
  struct Case {
    Value value;
    const char* display;
    const char* raw;
    const char* compact;
  };
  // At the top level the forms differ: 3.0 is "3.00", "3" and "3.0", and only display puts quotes
  // around strings and dates. Inside a list or map they mostly meet, with floats at two decimals
  // and strings quoted in all three. Timestamps are the exception: raw and compact keep the
  // fraction that display drops. Fractions are written in groups of three digits, so .5 becomes
  // .500 and .0000015 takes nine. Map entries come out in key order, whatever order they were
  // given in.
  const Case cases[] = {
      {F(2.5), "2.50", "2.5", "2.5"},
      {F(3.0), "3.00", "3", "3.0"},
      {F(std::nan("")), "NULL", "NaN", "NaN"},
      {F(inf), "inf", "inf", "inf"},
      {F(-inf), "-inf", "-inf", "-inf"},
      {F(-0.0), "-0.00", "-0", "-0.0"},
      {F(1e21), "1000000000000000000000.00", "1000000000000000000000", "1000000000000000000000.0"},
      {F(1e-7), "0.00", "0.0000001", "0.0000001"},
      {Value::null(), "NULL", "", "null"},
      {S("say \"hi\""), "\"say \"hi\"\"", "say \"hi\"", "say \"hi\""},
      {I(-12), "-12", "-12", "-12"},
      {Value::unique_id(7), "7", "7", "7"},
      {Value::boolean(true), "true", "true", "true"},
      {date("2024-01-02"), "\"2024-01-02\"", "2024-01-02", "2024-01-02"},
      {ts("2024-01-02T03:04:05.5"), "\"2024-01-02T03:04:05\"", "2024-01-02 03:04:05.500",
       "2024-01-02T03:04:05.500"},
      {ts("2024-01-02T03:04:05.0000015"), "\"2024-01-02T03:04:05\"", "2024-01-02 03:04:05.000001500",
       "2024-01-02T03:04:05.000001500"},
      {ts("2024-01-02T03:04:05.000002"), "\"2024-01-02T03:04:05\"", "2024-01-02 03:04:05.000002",
       "2024-01-02T03:04:05.000002"},
      {L({S("a"), I(1)}), "[\"a\", 1]", "[\"a\", 1]", "[\"a\", 1]"},
      {L({F(1.0), Value::null()}), "[1.00, NULL]", "[1.00, NULL]", "[1.00, NULL]"},
      {L({ts("2024-01-02T03:04:05.5")}), "[\"2024-01-02T03:04:05\"]", "[\"2024-01-02T03:04:05.500\"]",
       "[\"2024-01-02T03:04:05.500\"]"},
      {M({{"b", S("x")}, {"a", F(0.5)}}), "{a: 0.50, b: \"x\"}", "{a: 0.50, b: \"x\"}", "{a: 0.50, b: \"x\"}"},
      {Value::node(NodeValue{12, {"Track", "Song"}, props}), "(:Track:Song {id: 12})",
       "(:Track:Song {id: 12})", "(:Track:Song {id: 12})"},
      {Value::node(NodeValue{12, {}, {}}), "(: {id: 12})", "(: {id: 12})", "(: {id: 12})"},
      {Value::relationship(RelValue{4, 1, 2, "PLAYS", {}}), "[:PLAYS {id: 4, start: 1, end: 2}]",
       "[:PLAYS {id: 4, start: 1, end: 2}]", "[:PLAYS {id: 4, start: 1, end: 2}]"},
      {Value::path(PathValue{{NodeValue{}, NodeValue{}, NodeValue{}}, {RelValue{}, RelValue{}}}),
       "path(nodes=3, rels=2)", "path(nodes=3, rels=2)", "path(nodes=3, rels=2)"},
      {Value::duration(1, 2, 3), "duration(months=1, days=2, seconds=3)", "duration(M=1, D=2, S=3)",
       "duration(M=1, D=2, S=3)"},
      {Value::point(1.5, -2.0), "point(1.5, -2)", "point(1.5, -2)", "point(1.5, -2)"},
      {Value::node_ref(9), "node#9", "node#9", "node#9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.value));
    EXPECT_EQ(to_string(c.value), c.display);
    EXPECT_EQ(raw_string(c.value), c.raw);
    EXPECT_EQ(format_value_compact(c.value), c.compact);
  }
}

TEST(ValueText, DisplayAppliesTheCallersPatternAtEveryDepth) {
  const Value nested = M({{"t", L({ts("2024-01-02T03:04:05.25")})}});
  // The pattern has to pass through the map and then the list to reach the timestamp.
  EXPECT_EQ(format_value_with_timestamp(nested, kFractionTimestampPattern),
            "{t: [\"2024-01-02T03:04:05.250\"]}");
  // The quotes are added around whatever the pattern produces.
  EXPECT_EQ(format_value_with_timestamp(ts("2024-01-02T03:04:05"), "%d/%m/%Y %H"), "\"02/01/2024 03\"");
}

TEST(ValueText, ShortestFloatsReadBack) {
  // The last two are the smallest positive and the largest finite double, the extremes for text
  // that must do without an exponent.
  for (const double f : {0.1, 1.0 / 3.0, 123456789.125, 5e-324, 1.7976931348623157e308}) {
    SCOPED_TRACE(f);
    const std::string text = shortest_float_text(f);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    // Exact equality is intended: the shortest text must still identify this very double.
    EXPECT_EQ(back, f);
    EXPECT_EQ(text.find('e'), std::string::npos);
  }
  EXPECT_EQ(shortest_float_text(0.1), "0.1");
}

TEST(ValueText, DebugFormNamesKindsAndEscapesStrings) {
  EXPECT_EQ(debug_string(I(5)), "Int64(5)");
  EXPECT_EQ(debug_string(Value::null()), "Null");
  EXPECT_EQ(debug_string(S("a\"b\n")), "String(\"a\\\"b\\n\")");
  EXPECT_EQ(debug_string(Value::point(1, 2)), "Point { lat: 1.0, lon: 2.0 }");
  EXPECT_EQ(debug_string(Value::duration(1, 2, 3)), "Duration { months: 1, days: 2, seconds: 3 }");
  EXPECT_EQ(debug_string(M({{"a", I(1)}})), "Map(PropMap([(\"a\", Int64(1))]))");
  // Passing true selects the indented layout, with a trailing comma after each element.
  EXPECT_EQ(debug_string(L({I(1)}), true), "List(\n    [\n        Int64(1),\n    ],\n)");
  EXPECT_EQ(quoted_literal(std::string_view("\x01\\", 2)), "\"\\u{1}\\\\\"");
}

}  // namespace
}  // namespace ombrel::datatypes
