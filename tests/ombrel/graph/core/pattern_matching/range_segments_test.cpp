/*
 * Turns range matchers into intervals of index keys, one for each kind of key that can satisfy the
 * range, and tests single values against the same bounds. Bounds are taken from the matcher first,
 * and the segments are computed from them. An empty list and no list mean different things: the
 * first says that no key can match, the second that the range is not expressed as segments at all.
 */
#include "ombrel/graph/core/pattern_matching/range_segments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/value_debug.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

namespace m = matcher;

// "[lo, hi)" with the inclusion of each end, "-" for an unbounded one.
std::string segment_text(const KeySegment& segment) {
  const auto end = [](const RangeBound& bound, bool lower) {
    return std::visit(common::Overloaded{[](const dir_graph::Unbounded&) { return std::string("-"); },
                                         [&](const dir_graph::Inclusive& b) {
                                           return (lower ? "[" : "") + datatypes::debug_string(b.value) + (lower ? "" : "]");
                                         },
                                         [&](const dir_graph::Exclusive& b) {
                                           return (lower ? "(" : "") + datatypes::debug_string(b.value) + (lower ? "" : ")");
                                         }},
                      bound);
  };
  return end(segment.first, true) + " " + end(segment.second, false);
}

// The matcher must be a range, because the result of range_bounds is dereferenced unchecked. No
// segments at all becomes an empty string and a refusal stays nullopt, so the table can tell them
// apart.
std::optional<std::string> segments_text(const PropertyMatcher& matcher) {
  const auto segments = key_segments(*range_bounds(matcher));
  if (!segments) return std::nullopt;
  std::string text;
  for (const KeySegment& segment : *segments) text += (text.empty() ? "" : " | ") + segment_text(segment);
  return text;
}

TEST(KeySegments, SplitRangesPerKeyKind) {
  // This is 2^53. Above it a double no longer holds every integer, for example 2^53 + 1 rounds to
  // 2^53, so integer and float ends would stop agreeing. The table expects a refusal at this
  // magnitude with either sign.
  const double two53 = 9007199254740992.0;
  struct Case {
    const char* name;
    PropertyMatcher matcher;
    std::optional<std::string> segments;
  };
  // UniqueId segments are clipped to 0 through 4294967295 and vanish for a purely negative range.
  // A matcher without a lower bound gains the Null segment in front, while one with a lower bound
  // does not. Bounds of two kinds that do not compare, such as a string and a boolean, are refused
  // rather than treated as empty.
  const Case cases[] = {
      {"between two floats: no integer segment", m::Range{Value::float64(2.5), false, Value::float64(2.7), false},
       "(Float64(2.5) Float64(2.7))"},
      {"2 up to 4", m::Range{Value::int64(2), true, Value::int64(4), false},
       "[UniqueId(2) UniqueId(3)] | [Int64(2) Int64(3)] | [Float64(2.0) Float64(4.0))"},
      {"an inclusive point", m::Range{Value::int64(3), true, Value::float64(3.0), true},
       "[UniqueId(3) UniqueId(3)] | [Int64(3) Int64(3)] | [Float64(3.0) Float64(3.0)]"},
      {"below 3: the Null keys first", m::LessThan{Value::int64(3)},
       "[Null Null] | [UniqueId(0) UniqueId(2)] | [Int64(-9223372036854775808) Int64(2)] | [Float64(-inf) Float64(3.0))"},
      {"above -1.5", m::GreaterThan{Value::float64(-1.5)},
       "[UniqueId(0) UniqueId(4294967295)] | [Int64(-1) Int64(9223372036854775807)] | (Float64(-1.5) Float64(inf)]"},
      {"negative only: no UniqueId segment", m::LessOrEqual{Value::int64(-1)},
       "[Null Null] | [Int64(-9223372036854775808) Int64(-1)] | [Float64(-inf) Float64(-1.0)]"},
      {"lower above upper", m::Range{Value::int64(5), true, Value::int64(2), true}, ""},
      {"equal half-open ends", m::Range{Value::int64(3), true, Value::int64(3), false}, ""},
      {"a string up to m", m::LessOrEqual{Value::string("m")}, "[Null Null] | [String(\"\") String(\"m\")]"},
      {"a string range", m::Range{Value::string("a"), false, Value::string("c"), true}, "(String(\"a\") String(\"c\")]"},
      {"true only", m::GreaterOrEqual{Value::boolean(true)}, "[Boolean(true) Boolean(true)]"},
      {"below false: nothing but Null", m::LessThan{Value::boolean(false)}, "[Null Null]"},
      {"2^53", m::LessThan{Value::float64(two53)}, std::nullopt},
      {"minus 2^53", m::GreaterThan{Value::int64(-9007199254740992)}, std::nullopt},
      {"NaN", m::GreaterThan{Value::float64(std::nan(""))}, std::nullopt},
      {"a string that reads as a date", m::LessThan{Value::string("2020-01-01")}, std::nullopt},
      {"a date", m::LessThan{Value::date_time(*datatypes::Date::from_civil(2020, 1, 1))}, std::nullopt},
      {"a string and a boolean", m::Range{Value::string("a"), true, Value::boolean(true), true}, std::nullopt},
      {"a Null bound", m::GreaterThan{Value::null()}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(segments_text(c.matcher), c.segments);
  }
}

// With only a lower bound, the string segment still needs an end. It is the first day of the
// smallest year, excluded, which relies on date keys sorting after string keys.
TEST(KeySegments, AStringFromBelowEndsBeforeTheEarliestDate) {
  const auto segments = key_segments(*range_bounds(m::GreaterOrEqual{Value::string("b")}));
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 1u);
  // std::get throws on another alternative, so this line also checks that the end is exclusive.
  const auto& upper = std::get<dir_graph::Exclusive>(segments->front().second).value;
  EXPECT_EQ(upper.as_date_time(), *datatypes::Date::from_civil(datatypes::Date::kMinYear, 1, 1));
  EXPECT_EQ(std::get<dir_graph::Inclusive>(segments->front().first).value, Value::string("b"));
}

TEST(KeySegments, BoundTestComparesAcrossNumberKindsAndRefusesOtherKinds) {
  const RangeBounds bounds = *range_bounds(m::Range{Value::int64(2), true, Value::float64(4.0), false});
  EXPECT_TRUE(within_bounds(Value::unique_id(2), bounds));
  EXPECT_TRUE(within_bounds(Value::float64(3.99), bounds));
  EXPECT_FALSE(within_bounds(Value::int64(4), bounds));
  EXPECT_FALSE(within_bounds(Value::string("3"), bounds));
  EXPECT_FALSE(within_bounds(Value::null(), bounds)) << "Null is below every lower bound";
  // Without a lower bound, Null passes here, although the LessThan matcher itself rejects a stored
  // Null. Passing within_bounds is therefore not enough to conclude that such a matcher holds.
  const RangeBounds below = *range_bounds(m::LessThan{Value::int64(3)});
  EXPECT_TRUE(within_bounds(Value::null(), below)) << "the Null segment's keys pass an absent lower bound";
  // An equality yields no bounds, so the result must be tested before use when the matcher kind
  // isn't known.
  EXPECT_FALSE(range_bounds(m::Equals{Value::int64(1)}));
}

}  // namespace
}  // namespace ombrel::graph::core::pattern_matching
