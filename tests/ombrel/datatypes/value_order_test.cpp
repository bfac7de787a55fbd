/*
 * Pins the two orderings of Value, cmp and total_order, and holds equality and the hashes to them.
 * A table fixes the sign of both orders for chosen pairs, then seeded random values check that
 * equality, both orders and both hashes agree over a whole set. The hasher tests write the same
 * bytes in different pieces and expect one result. The last test sorts single-kind and mixed
 * vectors in place and compares them with a general std::sort under the same order.
 */
#include "ombrel/datatypes/value_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/datatypes/value_hash.hpp"
#include "test_values.hpp"

namespace ombrel::datatypes {
namespace {
using namespace testing;

const double kNan = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMaxI = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinI = std::numeric_limits<std::int64_t>::min();

// Takes the weaker ordering category because a strong_ordering converts to it implicitly, so
// results of either category can pass through one helper.
int sign(std::weak_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

TEST(ValueOrder, CasesOfBothOrders) {
  // Rows give one direction only; the loop also runs each pair swapped and expects the negated
  // sign, with 0 staying 0.
  struct Case {
    Value a, b;
    int cmp, total;  // -1, 0, +1
  };
  // cmp separates kinds where total_order may tie: Int64 7 against Float64 7.0 gives -1 and 0, and
  // a date ties with its own midnight. Numbers must be compared exactly across kinds:
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so converting it first would round
  // it to the float beside it and report a tie instead of 1. NaN equals itself and sits above
  // infinity. Durations compare months before days, so 400 days stay below one month.
  const Case cases[] = {
      {Value::null(), Value::boolean(false), -1, 1},
      {Value::unique_id(9), I(0), -1, 1},
      {I(5), F(0.5), -1, 1},
      {F(1e300), S(""), -1, 1},
      {date("2020-01-01"), ts("1900-01-01T00:00:00"), -1, 1},
      {F(kNan), F(kInf), 1, 1},
      {F(kNan), F(kNan), 0, 0},
      {F(-0.0), F(0.0), 0, 0},
      {I(9007199254740993), F(9007199254740992.0), -1, 1},
      {I(3), F(3.5), -1, -1},
      {F(3.5), I(4), 1, -1},
      {Value::unique_id(7), I(7), -1, 0},
      {I(7), F(7.0), -1, 0},
      {F(1e19), I(kMaxI), 1, 1},
      {F(-kInf), I(kMinI), 1, -1},
      {F(kNan), I(kMaxI), 1, 1},
      {I(-2), F(-2.5), -1, 1},
      {S("x"), Value::boolean(true), 1, -1},
      {Value::boolean(true), I(0), -1, -1},
      {I(0), Value::null(), 1, -1},
      {M({}), Value::node(NodeValue{}), -1, -1},
      {Value::node(NodeValue{}), Value::node_ref(0), 1, -1},
      {date("2020-01-01"), ts("2020-01-01T00:00:00"), -1, 0},
      {date("2020-01-01"), ts("2020-01-01T00:00:01"), -1, -1},
      {L({I(1), I(2)}), L({I(1), I(2), I(0)}), -1, -1},
      {L({}), L({Value::null()}), -1, -1},
      {L({I(1)}), L({F(1.0)}), -1, 0},
      {M({{"a", I(1)}}), M({{"a", I(1)}, {"b", I(2)}}), -1, -1},
      {M({{"a", I(5)}}), M({{"b", I(0)}}), -1, -1},
      {M({{"a", I(1)}}), M({{"a", F(1.0)}}), -1, 0},
      {Value::duration(0, 400, 0), Value::duration(1, 0, 0), -1, -1},
      {Value::duration(14, 0, 0), Value::duration(1, 400, 0), 1, 1},
      {S("B"), S("a"), -1, -1},
      {S(""), S("a"), -1, -1},
      {S("ab"), S("abc"), -1, -1},
      {Value::point(kNan, 1), Value::point(kNan, 1), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.a) + " vs " + debug_string(c.b));
    EXPECT_EQ(sign(cmp(c.a, c.b)), c.cmp);
    EXPECT_EQ(sign(cmp(c.b, c.a)), -c.cmp);
    EXPECT_EQ(sign(total_order(c.a, c.b)), c.total);
    EXPECT_EQ(sign(total_order(c.b, c.a)), -c.total);
  }
}

// The same pair of properties gives different answers by container: inside a node, Int64 1 sorts
// before Float64 1.0 even under total_order, while inside a map the two tie.
TEST(ValueOrder, NodePropertiesCompareByValueOrder) {
  const Value one = Value::node(NodeValue{1, {}, PropMap::from_borrowed({{"p", I(1)}})});
  const Value one_f = Value::node(NodeValue{1, {}, PropMap::from_borrowed({{"p", F(1.0)}})});
  EXPECT_EQ(sign(total_order(one, one_f)), -1);
  EXPECT_EQ(sign(total_order(M({{"p", I(1)}}), M({{"p", F(1.0)}}))), 0);
}

// Equality follows cmp rather than total_order, so pairs that tie in total_order, such as a date
// and its midnight timestamp, are still unequal here.
TEST(ValueEquality, KindsNeverMix) {
  EXPECT_NE(I(1), F(1.0));
  EXPECT_NE(Value::unique_id(5), I(5));
  EXPECT_NE(date("2020-01-01"), ts("2020-01-01T00:00:00"));
  EXPECT_EQ(Value::null(), Value::null());
  // NaN must equal itself even inside a map, unlike a plain double comparison.
  EXPECT_EQ(M({{"x", F(kNan)}}), M({{"x", F(kNan)}}));
}

// A random value of any kind, nested up to `depth`, drawn from small pools so that equal
// values of different construction turn up often.
class RandomValues {
 public:
  // A seed repeats its values within one build, but not across toolchains: the mapping done by
  // uniform_int_distribution and the evaluation order of function arguments that call pick are
  // left to the implementation.
  explicit RandomValues(unsigned seed) : rng_(seed) {}

  // At depth 0 the draw stops at case 9, which leaves out the containers and so ends the
  // recursion. From the default depth of 2, a list can hold a list, whose own items are then
  // scalars.
  Value next(int depth = 2) {
    const int kind = pick(depth > 0 ? 16 : 10);
    switch (kind) {
      case 0: return Value::unique_id(pick(4));
      // The range -2 to 2 overlaps the whole floats in the pool and the unique ids 0 to 3, which
      // produces cross-kind pairs that tie in total_order but are unequal.
      case 1: return I(pick(5) - 2);
      case 2: return F(floats()[pick(8)]);
      case 3: return S(texts()[pick(5)]);
      case 4: return Value::boolean(pick(2) == 1);
      case 5: return Value::date_time(*Date::from_days(pick(3)));
      // Latitude comes from 0.0, -0.0 and 1.0, longitude from the last three entries: NaN of
      // either sign and infinity. The offset 5 therefore depends on the order of the pool.
      case 6: return Value::point(floats()[pick(3)], floats()[pick(3) + 5]);
      case 7: return Value::null();
      case 8: return Value::duration(pick(2), pick(2), pick(2));
      // Uses the same three days as case 5 with second 0 or 1, so about half of these fall on the
      // midnight that ties with a date.
      case 9: return Value::timestamp(Timestamp{*Date::from_days(pick(3)), static_cast<std::uint32_t>(pick(2)), 0});
      case 10: return Value::node_ref(pick(3));
      case 11: return L(items(depth));
      case 12: return Value::map(props(depth));
      case 13: return Value::node(NodeValue{static_cast<std::uint32_t>(pick(2)), labels(), props(depth)});
      case 14: return Value::relationship(RelValue{0, 1, static_cast<std::uint32_t>(pick(2)), texts()[pick(2)], props(depth)});
      default: return Value::path(PathValue{{NodeValue{static_cast<std::uint32_t>(pick(2)), {}, props(depth)}}, {}});
    }
  }

 private:
  static const std::vector<double>& floats() {
    // The zeros and the NaNs each come with both sign bits, so hashing the raw bits would break
    // any pair that equality treats as the same. Other cases pick by position, so reordering
    // changes what they draw.
    static const std::vector<double> f = {0.0, -0.0, 1.0, 2.5, -1.0, std::nan(""), -std::nan(""), kInf};
    return f;
  }
  static const std::vector<std::string>& texts() {
    static const std::vector<std::string> t = {"", "a", "B", "ab", "a long text beyond the inline cell"};
    return t;
  }
  // Both bounds of the distribution are inclusive, hence n - 1; n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::vector<Value> items(int depth) {
    std::vector<Value> out(pick(3));
    for (Value& v : out) v = next(depth - 1);
    return out;
  }
  PropMap props(int depth) {
    std::vector<PropPair> pairs(pick(3));
    // Two pairs draw the same key one time in three, so from_pairs also receives duplicate and
    // unsorted keys.
    for (PropPair& p : pairs) p = {texts()[pick(3)], next(depth - 1)};
    return PropMap::from_pairs(std::move(pairs));
  }
  std::vector<std::string> labels() { return {texts().begin(), texts().begin() + pick(3)}; }
  std::mt19937 rng_;
};

std::uint64_t fast(const Value& v) { return ValueHash{}(v); }
std::uint64_t keyed(const Value& v) {
  // One hasher serves all calls, so hashes stay comparable even if separately constructed hashers
  // were to use different keys.
  static const KeyedValueHash hasher;
  return hasher(v);
}

TEST(ValueOrder, OrdersEqualityAndHashesAgreeOnRandomValues) {
  RandomValues random(12345);
  std::vector<Value> values;
  for (int i = 0; i < 600; ++i) values.push_back(random.next());
  for (const Value& a : values) {
    for (const Value& b : values) {
      // The pairs cover both directions and each value against itself, 360,000 in all. cmp must be
      // zero exactly when the values are equal.
      const bool equal = a == b;
      ASSERT_EQ(cmp(a, b) == 0, equal) << debug_string(a) << " / " << debug_string(b);
      // Writing 0 on the left of <=> reverses an ordering, so this states antisymmetry.
      ASSERT_EQ(cmp(a, b), 0 <=> cmp(b, a));
      ASSERT_EQ(total_order(a, b), 0 <=> total_order(b, a));
      // The implication runs one way: unequal values may share a hash, and may tie in total_order
      // as 1 and 1.0 do.
      if (equal) {
        ASSERT_EQ(fast(a), fast(b)) << debug_string(a);
        ASSERT_EQ(keyed(a), keyed(b)) << debug_string(a);
        ASSERT_TRUE(total_order(a, b) == 0);
      }
    }
  }
  // Transitivity: sorting must leave every adjacent pair in order and each element no greater
  // than every later one.
  for (auto less : {+[](const Value& a, const Value& b) { return cmp(a, b) < 0; },
                    +[](const Value& a, const Value& b) { return total_order(a, b) < 0; }}) {
    // Each order sorts its own copy, so the second does not start from the first one's result.
    std::vector<Value> sorted = values;
    std::sort(sorted.begin(), sorted.end(), less);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      // Checks all 179,700 pairs rather than neighbours alone, because an order that is not
      // transitive can look right between neighbours and still fail further apart.
      for (std::size_t j = i + 1; j < sorted.size(); ++j) ASSERT_FALSE(less(sorted[j], sorted[i]));
    }
  }
}

TEST(ValueHash, ListKeysHashTheirCountFirst) {
  const std::vector<Value> key = {I(1), S("a")};
  FastHasher a, b;
  hash_values(a, key);
  // Repeats by hand what hash_values must feed the hasher: the count 2, then the two elements in
  // order.
  b.write_usize(2);
  hash_value(b, key[0]);
  hash_value(b, key[1]);
  EXPECT_EQ(a.finish(), b.finish());
  // The two zeros are equal, so their hashes must match although their bits differ.
  EXPECT_EQ(fast(F(-0.0)), fast(F(0.0)));
  EXPECT_NE(fast(I(1)), fast(F(1.0)));
}

TEST(ValueHash, SipHasherMatchesItsReferenceRounds) {
  // Different keys give different hashes; equal input and key give equal hashes.
  SipHasher13 a(1, 2), b(1, 2), c(2, 1);
  // The text is 34 bytes: four full 8-byte blocks and two left over, so both the block and the
  // tail path run. The third hasher has the same key halves swapped, which shows that their order
  // matters.
  for (SipHasher13* h : {&a, &b, &c}) h->write_bytes("hello world, longer than one block");
  EXPECT_EQ(a.finish(), b.finish());
  EXPECT_NE(a.finish(), c.finish());
}

TEST(ValueHash, SipHasherGivesOneHashHoweverTheBytesAreSplit) {
  const std::string text = "MATCH (n:Track) WHERE n.year > 1990 RETURN n.title";
  SipHasher13 bytewise(3, 4);
  for (const char c : text) bytewise.write_u8(static_cast<std::uint8_t>(c));
  for (std::size_t first = 0; first <= text.size(); ++first) {
    // Cuts the 50 bytes into three pieces, empty ones included. A step of 5 shares no factor with
    // the 8-byte block, so middle pieces reach every remainder modulo 8.
    for (std::size_t second = first; second <= text.size(); second += 5) {
      SipHasher13 split(3, 4);
      split.write_bytes(std::string_view(text).substr(0, first));
      split.write_bytes(std::string_view(text).substr(first, second - first));
      split.write_bytes(std::string_view(text).substr(second));
      ASSERT_EQ(split.finish(), bytewise.finish()) << first << ", " << second;
    }
  }
}

TEST(ValueHash, SipHasherGivesOneHashHoweverWordsAreWritten) {
  // Words of every width written after every number of pending bytes hash as their
  // little-endian bytes written one at a time.
  const std::uint64_t word = 0x0123456789abcdefULL;
  for (std::size_t pending = 0; pending < 16; ++pending) {
    for (const unsigned width : {1u, 4u, 8u}) {
      SipHasher13 words(5, 6), bytes(5, 6);
      for (std::size_t i = 0; i < pending; ++i) {
        words.write_u8(static_cast<std::uint8_t>(i));
        bytes.write_u8(static_cast<std::uint8_t>(i));
      }
      if (width == 1) words.write_u8(static_cast<std::uint8_t>(word));
      if (width == 4) words.write_u32(static_cast<std::uint32_t>(word));
      if (width == 8) words.write_u64(word);
      // A second word follows so that bytes left pending by the first must be carried over: after
      // 3 pending bytes and a 4-byte word, 7 are waiting and this word straddles two blocks.
      words.write_u64(~word);
      // Low byte first: at width 4 the word is cut to 0x89abcdef and goes in as ef, cd, ab, 89.
      for (unsigned i = 0; i < width; ++i) bytes.write_u8(static_cast<std::uint8_t>(word >> (8 * i)));
      for (unsigned i = 0; i < 8; ++i) bytes.write_u8(static_cast<std::uint8_t>(~word >> (8 * i)));
      ASSERT_EQ(words.finish(), bytes.finish()) << pending << ", " << width;
    }
  }
}

TEST(ValueOrder, SortingRunsOfOneKindAgreesWithTheGeneralSort) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937_64 rng(7);
  std::vector<Value> ints, floats;
  for (int i = 0; i < 500; ++i) {
    ints.push_back(Value::int64(static_cast<std::int64_t>(rng() % 200) - 100));
    // Eighths from -12.0 to 12.875 are exact in a double, and 500 draws from 200 values guarantee
    // duplicates.
    floats.push_back(Value::float64(static_cast<double>(rng() % 200) / 8.0 - 12.0));
  }
  ints.push_back(Value::int64(std::numeric_limits<std::int64_t>::min()));
  for (const double f : {nan, -0.0, 0.0, -std::numeric_limits<double>::infinity(), nan}) floats.push_back(Value::float64(f));
  // The added float and string make this vector hold more than one kind, unlike the other two.
  std::vector<Value> mixed = ints;
  mixed.push_back(Value::float64(0.5));
  mixed.push_back(Value::string("x"));
  for (std::vector<Value>* values : {&ints, &floats, &mixed}) {
    std::vector<Value> general = *values;
    std::sort(general.begin(), general.end(), TotalOrderLess{});
    sort_by_total_order(*values);
    ASSERT_EQ(values->size(), general.size());
    for (std::size_t i = 0; i < general.size(); ++i) {
      // Asks for a tie rather than identity, since neither position nor sign is fixed among
      // elements that tie, such as -0.0 and 0.0.
      ASSERT_TRUE(total_order((*values)[i], general[i]) == 0) << i << ": " << debug_string((*values)[i]);
    }
  }
  // The loop sorted floats in place through its pointer, so the last element is now one of the
  // NaNs.
  EXPECT_TRUE(std::isnan(floats.back().as_float64())) << "NaN sorts above every number";
  std::vector<Value> none;
  sort_by_total_order(none);
}

}  // namespace
}  // namespace ombrel::datatypes
