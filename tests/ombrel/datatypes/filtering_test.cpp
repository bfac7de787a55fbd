/*
 * Runs pairs of values through an ordering and two equality tests, then checks the range operators
 * and the parsing of date strings. One row drives the three comparisons, so the places where they
 * disagree stand side by side. The predicate equality and the range operators return a
 * three-valued truth, in which a null operand or a nested null can leave the answer unknown.
 */
#include "ombrel/datatypes/filtering.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ombrel/datatypes/value_debug.hpp"
#include "test_values.hpp"

namespace ombrel::datatypes {
namespace {
using namespace testing;

constexpr int kNone = 2;  // incomparable
int order(const Value& a, const Value& b) {
  const auto o = compare_values(a, b);
  // An unordered result is neither below nor above 0, so without this line it would fall through
  // to 0 and look equal.
  if (o == std::partial_ordering::unordered) return kNone;
  return o < 0 ? -1 : o > 0 ? 1 : 0;
}

TEST(FilterComparisons, OneTableThroughAllThreeEqualities) {
  const double nan = std::nan("");
  const Value node5 = Value::node(NodeValue{5, {}, {}});
  // The three expectations can differ for one pair. A date and its own text order as 0 yet both
  // equalities refuse them, while the lists [1] and [1.0] are equal to the predicate but not to
  // the scalar test.
  struct Case {
    Value a, b;
    int order;          // compare_values: -1, 0, 1 or kNone
    bool scalar;        // scalar_values_equal
    Truth predicate;    // predicate_values_equal
  };
  const Truth T = Truth::True, F_ = Truth::False, U = Truth::Unknown;
  // 9007199254740993 is 2^53 + 1 and rounds to 2^53 as a double, so comparing both sides as
  // doubles would give 0 instead of 1. In lists a definite difference outweighs a null: [null, 1]
  // against [null, 2] is False, but [1, null] against [1, 2] is Unknown. A string also equals the
  // text of a one-element list holding it, though the two still order by their characters.
  const Case cases[] = {
      {Value::null(), Value::null(), 0, true, U},
      {Value::null(), I(1), -1, false, U},
      {I(1), Value::null(), 1, false, U},
      {I(3), F(3.0), 0, true, T},
      {I(3), F(3.5), -1, false, F_},
      {I(3), F(-2.5), 1, false, F_},
      {I(-2), F(-2.5), 1, false, F_},
      {I(9007199254740993), F(9007199254740992.0), 1, false, F_},
      {I(std::numeric_limits<std::int64_t>::max()), F(1e19), -1, false, F_},
      {F(nan), I(1), kNone, false, F_},
      {F(nan), F(nan), kNone, false, F_},
      {Value::unique_id(5), I(5), 0, true, T},
      {Value::unique_id(5), I(-5), 1, false, F_},
      {S("Z"), S("a"), -1, false, F_},
      {S("ab"), S("abc"), -1, false, F_},
      {S("abc"), S("[\"abc\"]"), 1, true, T},
      {S("[\"abc\"]"), S("abc"), -1, true, T},
      {S("a"), S("[\"a\", \"b\"]"), 1, false, F_},
      {date("2020-01-02"), S("2020-01-02"), 0, false, F_},
      {date("2020-01-02"), S("2020/01/02"), 0, false, F_},
      {date("2020-01-02"), S("02-01-2020"), 0, false, F_},
      {S("01/02/2020"), date("2020-01-02"), 0, false, F_},
      {date("2020-01-02"), S("2020-1-2x"), kNone, false, F_},
      {ts("2020-01-02T00:00:00"), date("2020-01-02"), 0, true, T},
      {ts("2020-01-02T00:00:01"), date("2020-01-02"), 1, false, F_},
      {ts("2020-01-02T10:00:00"), S("2020-01-02T10:00:00"), 0, false, F_},
      {ts("2020-01-02T10:00:00"), S("2020-01-02"), 1, false, F_},
      {ts("2020-01-02T10:00:00"), S("2020-01-02 10:00:00"), kNone, false, F_},
      {Value::point(1, 2), Value::point(1, 2), kNone, true, T},
      {Value::duration(1, 0, 0), Value::duration(1, 0, 0), kNone, true, T},
      {L({I(1)}), L({I(1)}), kNone, true, T},
      {L({F(nan)}), L({F(nan)}), kNone, false, F_},
      {L({I(1), Value::null()}), L({I(1), I(2)}), kNone, false, U},
      {L({Value::null(), I(1)}), L({Value::null(), I(2)}), kNone, false, F_},
      {L({I(1), I(2)}), L({I(1), I(2), I(3)}), kNone, false, F_},
      {L({}), L({}), kNone, true, T},
      {L({I(1)}), L({F(1.0)}), kNone, false, T},
      {M({{"a", I(1)}}), M({{"b", I(1)}}), kNone, false, F_},
      {M({{"a", I(1)}}), M({{"a", Value::null()}}), kNone, false, U},
      {M({{"a", I(1)}}), M({{"a", F(1.0)}}), kNone, false, T},
      {L({I(1)}), I(1), kNone, false, F_},
      {Value::node_ref(5), node5, kNone, true, T},
      {node5, Value::node_ref(4), kNone, false, F_},
      {S("1"), I(1), kNone, false, F_},
      {Value::boolean(false), Value::boolean(true), -1, false, F_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.a) + " vs " + debug_string(c.b));
    EXPECT_EQ(order(c.a, c.b), c.order);
    EXPECT_EQ(scalar_values_equal(c.a, c.b), c.scalar);
    EXPECT_EQ(predicate_values_equal(c.a, c.b), c.predicate);
  }
}

// NaN against a number is a settled False for the four operators, whereas text against a number
// has no order to judge and gives Unknown.
TEST(FilterComparisons, OrderingMatchesIsFalseForNanAndUnknownForMixedKinds) {
  for (const OrderingTest test : {is_greater, is_greater_or_equal, is_less, is_less_or_equal}) {
    EXPECT_EQ(ordering_matches(F(std::nan("")), I(1), test), Truth::False);
    EXPECT_EQ(ordering_matches(S("a"), I(1), test), Truth::Unknown);
  }
  EXPECT_EQ(ordering_matches(I(2), F(1.5), is_greater), Truth::True);
  EXPECT_EQ(ordering_matches(I(2), F(2.0), is_less), Truth::False);
  EXPECT_EQ(ordering_matches(I(2), F(2.0), is_less_or_equal), Truth::True);
}

// The separator decides the reading: 03-04-2020 is 3 April, while 03/04/2020 is 4 March. A day
// that does not exist, such as 30 February, gives no date.
TEST(FilterComparisons, DateStringsReadDayFirstWithDashesAndMonthFirstWithSlashes) {
  EXPECT_EQ(parse_date_string("03-04-2020"), Date::from_civil(2020, 4, 3));
  EXPECT_EQ(parse_date_string("03/04/2020"), Date::from_civil(2020, 3, 4));
  EXPECT_FALSE(parse_date_string("2020-02-30"));
  // A bare date is accepted as midnight, but a fraction or a zone suffix makes the text unreadable
  // as a datetime.
  EXPECT_EQ(parse_datetime_string("2020-01-02"), (Timestamp{*Date::from_civil(2020, 1, 2), 0, 0}));
  EXPECT_FALSE(parse_datetime_string("2020-01-02T10:00:00.5"));
  EXPECT_FALSE(parse_datetime_string("2020-01-02T10:00:00Z"));
}

}  // namespace
}  // namespace ombrel::datatypes
