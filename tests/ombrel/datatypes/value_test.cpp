/*
 * Exercises the Value cell itself: its size, kind names, payload round trips, sharing, assignment,
 * and the freeing of nested values. Strings and lists are rebuilt at a range of lengths, copied or
 * moved, and then compared with a freshly built equal value through equality, with cmp and the
 * fast hash added for short strings and lists. The calendar tests cover the date conversions and
 * the text forms that date and timestamp values rest on.
 */
#include "ombrel/datatypes/value.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/datatypes/value_order.hpp"
#include "test_values.hpp"

namespace ombrel::datatypes {
namespace {
using namespace testing;

// Starts a fresh hasher on each call, so no earlier value feeds into the result.
auto fast_hash_of(const Value& v) {
  FastHasher hasher;
  hash_value(hasher, v);
  return hasher.finish();
}

TEST(Value, IsASixteenByteCell) { EXPECT_EQ(sizeof(Value), 16u); }

TEST(Value, TypeNamesFollowTheKindOrder) {
  // Entries stand at the numeric value of their Kind, and the loop indexes up to kKindCount, so
  // adding or moving a kind means changing this array at the same position.
  const char* expected[] = {"UniqueId", "Int64",    "Float64", "String",       "Boolean", "DateTime",
                            "Point",    "Null",     "NodeRef", "Duration",     "Node",    "Relationship",
                            "Path",     "List",     "Map",     "Timestamp"};
  for (std::size_t i = 0; i < kKindCount; ++i) {
    EXPECT_EQ(type_name(static_cast<Kind>(i)), expected[i]);
  }
  EXPECT_EQ(Value::relationship(RelValue{}).type_name(), "Relationship");
  // A default-constructed value is Null.
  EXPECT_EQ(Value().type_name(), "Null");
}

TEST(Value, PayloadsRoundTripThroughTheCell) {
  // 4000000000 exceeds the signed 32-bit maximum of 2147483647, so a signed narrowing on the way
  // would show.
  EXPECT_EQ(Value::unique_id(4000000000u).as_unique_id(), 4000000000u);
  EXPECT_EQ(I(std::numeric_limits<std::int64_t>::min()).as_int64(), std::numeric_limits<std::int64_t>::min());
  // Tests the sign bit because -0.0 == 0.0 would hold even if the sign were lost.
  EXPECT_TRUE(std::signbit(F(-0.0).as_float64()));
  // 14 bytes is the longest text the cell holds inline and 15 the shortest that needs the heap.
  // The last text has an explicit length of 3, since its zero byte would otherwise end it after
  // one character.
  for (std::string_view text : {std::string_view(""), std::string_view("fourteen bytes"),
                                std::string_view("fifteen bytes!!"), std::string_view("a\0b", 3)}) {
    EXPECT_EQ(S(text).as_string(), text);
  }
  EXPECT_EQ(Value::point(1.5, -2.5).as_point().lon, -2.5);
  EXPECT_EQ(Value::duration(1, -2, 3).as_duration(), (Duration{1, -2, 3}));
  // Combines a negative year, the last second of the day and a nanosecond count above one billion,
  // the form a leap second takes.
  const Timestamp t{*Date::from_civil(-5000, 2, 3), 86399, 1999999999};
  EXPECT_EQ(Value::timestamp(t).as_timestamp(), t);
  EXPECT_EQ(Value::date_time(t.date).as_date_time(), t.date);
}

TEST(Value, CopiesShareMapsAndProperties) {
  const Value map = M({{"a", I(1)}});
  const Value copy = map;
  EXPECT_TRUE(copy.as_map().shares_list_with(map.as_map()));

  const Value list = L({map, S("a long string, not inline")});
  const Value list_copy = list;
  // Copying a list must not clone the maps inside it either: the element still shares its entries
  // with the first map.
  EXPECT_TRUE(list_copy.as_list()[0].as_map().shares_list_with(map.as_map()));

  const Value node = Value::node(NodeValue{7, {"Track"}, map.as_map()});
  const Value node_copy = node;
  EXPECT_TRUE(node_copy.as_node().properties.shares_list_with(map.as_map()));
  EXPECT_EQ(node_copy, node);
}

TEST(Value, AssignmentAndMoveKeepEveryHolderValid) {
  Value a = S("a string too long for the inline cell");
  Value b = a;
  Value c = std::move(a);
  // A moved-from value is Null, a state callers can rely on, not merely some valid one.
  EXPECT_TRUE(a.is_null());
  // An assignment that released its old payload before taking the new one would destroy the text
  // here.
  b = b;  // self-assignment keeps the payload
  EXPECT_EQ(b, c);
  // b and c hold the same text by now; replacing b must leave the one in c intact.
  b = I(5);
  EXPECT_EQ(c.as_string(), "a string too long for the inline cell");
  c = std::move(b);
  EXPECT_EQ(c, I(5));
}

// Freeing a nested value walks it recursively: nesting far deeper than any thread's stack holds,
// through lists and maps alike, ends without overflowing the stack.
TEST(Value, DeepNestingFreesOnAnyStack) {
  constexpr std::size_t kDepth = 1'000'000;
  Value value = I(1);
  for (std::size_t i = 0; i < kDepth; ++i) {
    // Each round moves the previous value inside a new one, so a single chain grows: a list around
    // 1, a map around that, and so on. The last index, 999,999, is odd, so the outermost level is
    // a map.
    value = i % 2 == 0 ? Value::list({std::move(value)})
                       : Value::map(PropMap::from_pairs({{"inner", std::move(value)}}));
  }
  // Dropping the outermost level frees the whole chain, so a stack overflow would happen at this
  // assignment.
  value = Value::null();
  EXPECT_TRUE(value.is_null());
}

// A long string keeps its bytes in one block sized to it: every length around the block's
// granularity must keep each byte, through copies and the original's end.
TEST(Value, HeapStringsKeepEveryByteThroughCopies) {
  for (std::size_t length = 15; length <= 70; ++length) {
    SCOPED_TRACE(length);
    std::string text;
    // The factor is odd, so no byte value repeats within a text of up to 70 bytes and a shifted or
    // dropped byte is noticed. The first byte is zero.
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(i * 37));
    auto original = std::make_unique<Value>(S(text));
    const Value copy = *original;
    // Ends the original before the copy is read, so a copy that merely pointed at its bytes would
    // fail.
    original.reset();
    EXPECT_EQ(copy.as_string(), text);
    EXPECT_EQ(copy, S(text));
    // At length 15 the shorter text has 14 bytes and is inline, so this also compares a heap
    // string with an inline one.
    EXPECT_NE(copy, S(text.substr(0, length - 1)));
  }
}

// A short string is copied into the cell in fixed-size moves that overlap: at every length up to
// the cell's capacity, taken from the middle of a larger buffer, each byte must land in place and
// none beyond, so the value equals, orders and hashes as the same text built on its own.
TEST(Value, InlineStringsKeepEveryByteAtEveryLength) {
  std::string buffer;
  for (int i = 0; i < 40; ++i) buffer.push_back(static_cast<char>('A' + i));
  for (std::size_t length = 0; length <= 14; ++length) {
    SCOPED_TRACE(length);
    const std::string text = buffer.substr(3, length);
    // Other letters surround the chosen range in the buffer, so a byte copied from outside it
    // would differ from the text built alone.
    const Value from_view = Value::string(std::string_view(buffer).substr(3, length));
    const Value copy = from_view;
    const Value alone = S(text);
    EXPECT_EQ(copy.as_string(), text);
    EXPECT_EQ(copy, alone);
    EXPECT_EQ(cmp(copy, alone), std::strong_ordering::equal);
    EXPECT_EQ(fast_hash_of(copy), fast_hash_of(alone));
    // At length 14 the longer text no longer fits the cell, which compares the two storage forms.
    EXPECT_NE(copy, S(buffer.substr(3, length + 1)));
  }
}

// A list keeps its elements in one block sized to it: at every length, from a vector or moved
// out of a span, each element must survive copies, moves and the original's end, and compare,
// order and hash as the same list built again.
TEST(Value, ListsKeepEveryElementThroughCopiesAndMoves) {
  // Cycles through an integer, a heap string, a nested list and a map. Calling it again with the
  // same index builds an equal value from scratch, which later checks compare against.
  const auto element = [](std::size_t i) {
    switch (i % 4) {
      case 0: return I(static_cast<std::int64_t>(i));
      case 1: return S("a string too long for the cell " + std::to_string(i));
      case 2: return L({S("short"), I(static_cast<std::int64_t>(i))});
      default: return M({{"k", S(std::to_string(i))}});
    }
  };
  const auto elements = [&](std::size_t length) {
    std::vector<Value> items;
    for (std::size_t i = 0; i < length; ++i) items.push_back(element(i));
    return items;
  };
  for (std::size_t length = 0; length <= 9; ++length) {
    SCOPED_TRACE(length);
    std::vector<Value> moved_from = elements(length);
    auto original = std::make_unique<Value>(Value::list_moving(moved_from));
    // list_moving empties its source: each element it took is left Null in the vector.
    EXPECT_TRUE(std::all_of(moved_from.begin(), moved_from.end(), [](const Value& v) { return v.is_null(); }));
    const Value copy = *original;
    // The copy has to be taken first, since this move leaves the original Null. Destroying the
    // original afterwards must then affect neither holder.
    const Value moved = std::move(*original);
    original.reset();
    const Value rebuilt = L(elements(length));
    for (const Value* list : {&copy, &moved}) {
      ASSERT_EQ(list->as_list().size(), length);
      for (std::size_t i = 0; i < length; ++i) EXPECT_EQ(list->as_list()[i], element(i)) << "element " << i;
      EXPECT_EQ(*list, rebuilt);
      EXPECT_EQ(cmp(*list, rebuilt), std::strong_ordering::equal);
      EXPECT_EQ(fast_hash_of(*list), fast_hash_of(rebuilt));
    }
    const Value longer = L(elements(length + 1));
    EXPECT_NE(copy, longer);
    // A list that is a prefix of another orders before it, the empty list included.
    EXPECT_EQ(cmp(copy, longer), std::strong_ordering::less);
  }
}

TEST(Value, ContainsNanLooksAtEveryDepth) {
  const double nan = std::nan("");
  EXPECT_TRUE(F(nan).contains_nan());
  EXPECT_TRUE(Value::point(1, nan).contains_nan());
  EXPECT_TRUE(L({I(1), L({F(nan)})}).contains_nan());
  EXPECT_TRUE(M({{"x", F(nan)}}).contains_nan());
  const PropMap props = PropMap::from_borrowed({{"x", F(nan)}});
  // The path has no nodes, so the NaN is found only if relationship properties are searched too.
  EXPECT_TRUE(Value::path(PathValue{{}, {RelValue{1, 2, 3, "R", props}}}).contains_nan());
  // The text "NaN" is a string and does not count.
  EXPECT_FALSE(L({I(1), S("NaN"), F(1.5)}).contains_nan());
}

TEST(Calendar, DatesConvertAcrossTheWholeRange) {
  // The list includes year 0, negative years, a leap day and both ends of the supported range,
  // each converted to a day count and back.
  for (const auto& [y, m, d] : {std::tuple{1970, 1u, 1u}, {2000, 2u, 29u}, {-1, 3u, 1u},
                                 {0, 12u, 31u}, {Date::kMinYear, 1u, 1u}, {Date::kMaxYear, 12u, 31u}}) {
    const auto date = Date::from_civil(y, m, d);
    ASSERT_TRUE(date.has_value()) << y;
    const CivilDate civil = date->civil();
    EXPECT_EQ(civil.year, y);
    EXPECT_EQ(civil.month, m);
    EXPECT_EQ(civil.day, d);
  }
  EXPECT_FALSE(Date::from_civil(2023, 2, 29));
  EXPECT_FALSE(Date::from_civil(Date::kMaxYear + 1, 1, 1));
  // Stepping past the last supported day yields no date instead of wrapping.
  EXPECT_FALSE(Date::from_civil(Date::kMaxYear, 12, 31)->plus_days(1));
  // 1900 divides by 100 but not by 400, so it has no 29 February and the two days are adjacent.
  EXPECT_EQ(Date::from_civil(1900, 3, 1)->days_since_epoch() - Date::from_civil(1900, 2, 28)->days_since_epoch(), 1);
}

TEST(Calendar, FormatsAndParsesDateTexts) {
  // Years beyond four digits carry a plus sign; shorter ones are padded to four, after the minus
  // if negative.
  EXPECT_EQ(format_date(*Date::from_civil(10000, 1, 1)), "+10000-01-01");
  EXPECT_EQ(format_date(*Date::from_civil(-1, 3, 1)), "-0001-03-01");
  EXPECT_EQ(format_date(*Date::from_civil(7, 3, 1)), "0007-03-01");
  // A leap second is kept as second 86399 with the nanoseconds running past one billion: 23:59:59
  // plus 1.5 seconds prints as 23:59:60.500 and parses back to the same value.
  const Timestamp leap{*Date::from_civil(2016, 12, 31), 86399, 1500000000};
  EXPECT_EQ(format_timestamp(leap, "%Y-%m-%dT%H:%M:%S%.f"), "2016-12-31T23:59:60.500");
  EXPECT_EQ(parse_timestamp("2016-12-31T23:59:60.500", "%Y-%m-%dT%H:%M:%S%.f"), leap);
  EXPECT_EQ(parse_timestamp("+10000-01-01", "%Y-%m-%d")->date, *Date::from_civil(10000, 1, 1));
  EXPECT_FALSE(parse_timestamp("2024-02-30", "%Y-%m-%d"));
  // Text left over after the pattern is used up makes the parse fail.
  EXPECT_FALSE(parse_timestamp("2024-01-01x", "%Y-%m-%d"));
  EXPECT_FALSE(parse_timestamp("2024-01-01T24:00:00", "%Y-%m-%dT%H:%M:%S"));
}

}  // namespace
}  // namespace ombrel::datatypes
