/*
 * Checks that a membership set answers the same whether it scans its members or looks them up
 * through an index. Each member list in the table is padded to two sizes, one on either side of
 * the point where the index is built, and the same probe is put to both. The answers come in two
 * forms: a three-valued one, where null can make the result unknown, and a plain match, where
 * unknown counts as false.
 */
#include "ombrel/datatypes/membership.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ombrel/datatypes/value_debug.hpp"
#include "test_values.hpp"

namespace ombrel::datatypes {
namespace {
using namespace testing;

// The given members padded with distinct fillers to `size` members.
std::vector<Value> padded(std::vector<Value> members, std::size_t size) {
  // Fillers count up from 1000, a range no probe in these tests falls in, so padding changes the
  // size but not the answer. A list already at the size or longer is returned as it is.
  for (std::int64_t filler = 1000; members.size() < size; ++filler) members.push_back(I(filler));
  return members;
}

const char* name(Truth t) { return t == Truth::True ? "true" : t == Truth::False ? "false" : "unknown"; }

TEST(Membership, LinearAndIndexedPathsGiveIdenticalAnswers) {
  const double nan = std::nan("");
  const Value node7 = Value::node(NodeValue{7, {}, {}});
  struct Case {
    std::vector<Value> members;
    Value probe;
    Truth in;       // the IN operator
    bool matches;   // two-valued test
  };
  const Truth T = Truth::True, F_ = Truth::False, U = Truth::Unknown;
  const Case cases[] = {
      {{F(2.0)}, I(2), T, true},
      {{I(2)}, F(2.0), T, true},
      {{F(2.5)}, F(2.5), T, true},
      {{F(-0.0)}, I(0), T, true},
      {{F(9007199254740992.0)}, I(9007199254740993), F_, false},
      {{F(9007199254740992.0)}, I(9007199254740992), T, true},
      {{I(9007199254740993)}, F(9007199254740992.0), F_, false},
      {{F(nan)}, F(nan), F_, false},
      {{S("[\"x\"]")}, S("x"), T, true},
      {{S("x")}, S("[\"x\"]"), T, true},
      {{ts("2020-01-02T00:00:00")}, date("2020-01-02"), T, true},
      {{date("2020-01-02")}, ts("2020-01-02T00:00:00"), T, true},
      {{date("2020-01-02")}, ts("2020-01-02T00:00:01"), F_, false},
      {{node7}, Value::node_ref(7), T, true},
      {{Value::unique_id(3)}, I(3), T, true},
      {{Value::boolean(true)}, Value::boolean(true), T, true},
      {{Value::boolean(true)}, I(1), F_, false},
      {{L({I(1), I(2)})}, L({I(1), F(2.0)}), T, true},
      {{M({{"a", I(1)}})}, M({{"a", F(1.0)}}), T, true},
      {{I(1), I(2), Value::null()}, I(3), U, false},
      {{I(1), Value::null()}, I(1), T, true},
      {{I(1)}, Value::null(), U, false},
      {{L({Value::null()})}, L({I(1)}), U, false},
  };
  for (const Case& c : cases) {
    // 8 members stay without an index and 9 get one, as the assertion on set.index pins down; if
    // that threshold moves, these sizes must move with it.
    for (const std::size_t size : {std::size_t{8}, std::size_t{9}}) {
      SCOPED_TRACE(debug_string(c.probe) + " in " + std::to_string(size) + " members: " +
                   debug_string(c.members.front()));
      const std::vector<Value> members = padded(c.members, size);
      const MembershipSet set(members);
      ASSERT_EQ(set.index != nullptr, size == 9);
      EXPECT_STREQ(name(set.kleene_in(c.probe)), name(c.in));
      EXPECT_EQ(set.matches(c.probe), c.matches);
      // The direct scan is compared for lists without a null; rows with one are checked through
      // the set alone.
      if (!set.has_null) {
        EXPECT_STREQ(name(kleene_contains_linear(c.probe, members)), name(c.in));
      }
    }
  }
}

TEST(Membership, EmptyListsAndNullProbes) {
  const MembershipSet empty({});
  EXPECT_EQ(empty.kleene_in(Value::null()), Truth::Unknown);
  // With nothing to compare, the direct scan says False for a null probe, while the set just above
  // says Unknown.
  EXPECT_EQ(kleene_contains_linear(Value::null(), {}), Truth::False);
  EXPECT_FALSE(empty.matches(I(1)));
  const MembershipSet with_null(padded({Value::null()}, 9));
  EXPECT_FALSE(with_null.matches(Value::null()));
  EXPECT_TRUE(with_null.has_null);
}

TEST(Membership, KeysNormaliseNumbersAndDates) {
  // Equal keys let 2 and 2.0, or 0 and -0.0, meet in a lookup. NaN gets no key, in line with its
  // equalling nothing, itself included.
  EXPECT_EQ(scalar_key(F(2.0)), scalar_key(I(2)));
  EXPECT_EQ(scalar_key(F(-0.0)), scalar_key(I(0)));
  EXPECT_NE(scalar_key(F(2.5)), scalar_key(I(2)));
  EXPECT_FALSE(scalar_key(F(std::nan(""))));
  EXPECT_FALSE(scalar_key(S("x")));
  // A date takes the key of its midnight timestamp, so the two kinds can match in either
  // direction.
  EXPECT_EQ(scalar_key(date("2020-01-02"))->debug(), "Timestamp(2020-01-02T00:00:00)");
  // The number is the bit pattern of the double 2.5, 0x4004000000000000, read as an integer.
  EXPECT_EQ(scalar_key(F(2.5))->debug(), "Float(4612811918334230528)");
  EXPECT_EQ(scalar_key(Value::boolean(true))->debug(), "Bool(true)");
}

}  // namespace
}  // namespace ombrel::datatypes
