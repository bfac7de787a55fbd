/*
 * Checks lookup, insertion and removal in TypeIdIndex, which maps an id value to a 32-bit node
 * number. from_pairs() yields an integer index for unique ids and a general one for the other
 * inputs here; get() accepts numerically equal ids of another kind, while get_exact() needs the
 * same kind.
 */
#include "ombrel/graph/schema/type_id_index.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ombrel::graph::schema {
namespace {

using U = std::optional<std::uint32_t>;

TypeIdIndex of(std::vector<IdPair> pairs) { return TypeIdIndex::from_pairs(std::move(pairs)); }

TEST(TypeIdIndex, IntegerIndexFindsNumericLookAlikesInTheUniqueIdRange) {
  const TypeIdIndex index = of({{Value::unique_id(1), 10}, {Value::unique_id(2), 20}, {Value::unique_id(3), 30}});
  ASSERT_TRUE(index.is_integer());
  struct Case {
    Value id;
    U node;
  };
  // 2.5 equals no integer, -1 and 4294967296 (2^32) lie outside the 32-bit unsigned numbers, and a
  // string of digits is not converted.
  const Case cases[] = {{Value::unique_id(2), 20}, {Value::int64(2), 20},         {Value::float64(2.0), 20},
                        {Value::float64(2.5), {}}, {Value::int64(-1), {}},        {Value::int64(4294967296), {}},
                        {Value::string("2"), {}},  {Value::float64(std::nan("")), {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.type_name());
    EXPECT_EQ(index.get(c.id), c.node);
  }
  EXPECT_EQ(index.get_exact(Value::int64(2)), U{});
  EXPECT_EQ(index.get_exact(Value::unique_id(2)), U{20});
}

TEST(TypeIdIndex, GeneralIndexTriesExactKeyThenLookAlikes) {
  const TypeIdIndex ints = of({{Value::int64(7), 1}});
  EXPECT_FALSE(ints.is_integer());
  EXPECT_EQ(ints.get(Value::unique_id(7)), U{1});
  EXPECT_EQ(ints.get(Value::float64(7.0)), U{1});
  EXPECT_EQ(ints.get_exact(Value::float64(7.0)), U{});

  TypeIdIndex floats = of({{Value::float64(7.0), 2}});
  EXPECT_EQ(floats.get(Value::int64(7)), U{2});
  EXPECT_FALSE(floats.remove_matching(Value::int64(7), 2)) << "no Float64 key is tried when removing";
  EXPECT_EQ(floats.get(Value::int64(7)), U{2});
  EXPECT_TRUE(floats.remove_matching(Value::float64(7.0), 2));
  EXPECT_EQ(floats.size(), 0u);

  TypeIdIndex uids = of({{Value::unique_id(9), 3}, {Value::string("x"), 4}});
  // Removal needs both a matching id and the node stored under it, so naming node 4 leaves the
  // entry for 9 in place.
  EXPECT_FALSE(uids.remove_matching(Value::int64(9), 4)) << "another node";
  EXPECT_TRUE(uids.remove_matching(Value::int64(9), 3));
  EXPECT_EQ(uids.get(Value::string("x")), U{4});
  EXPECT_FALSE(of({}).is_integer()) << "no entries: General";
}

TEST(TypeIdIndex, OnlyFiniteIntegralFloatsStandForTheInt64Extremes) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const TypeIdIndex index = of({{Value::int64(kMax), 1}, {Value::int64(kMin), 2}});
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double id;
    U node;
  };
  // 1e19 exceeds the Int64 maximum of about 9.22e18 and is clamped to it, finding node 1; -1e19 is
  // clamped to the minimum. Infinities and NaN match nothing. The last value is exactly -2^63.
  const Case cases[] = {{kInf, {}}, {-kInf, {}}, {std::nan(""), {}}, {1e19, 1}, {-1e19, 2}, {-9223372036854775808.0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(index.get(Value::float64(c.id)), c.node);
  }
}

TEST(TypeIdIndex, ANonUniqueIdInsertKeepsEveryEntryUnderItsUniqueIdKey) {
  TypeIdIndex index = of({{Value::unique_id(1), 10}, {Value::unique_id(2), 20}});
  // A string id turns the integer index into a general one, and the two earlier entries must
  // survive that change.
  index.insert(Value::string("a"), 30);
  EXPECT_FALSE(index.is_integer());
  EXPECT_EQ(index.get_exact(Value::unique_id(1)), U{10});
  EXPECT_EQ(index.get(Value::int64(2)), U{20});
  // Overwrites the entry for 2 instead of adding one, which leaves three keys: 1, 2 and "a".
  index.insert(Value::unique_id(2), 21);
  EXPECT_EQ(index.get(Value::unique_id(2)), U{21}) << "the later insert wins";
  EXPECT_EQ(index.size(), 3u);
}

}  // namespace
}  // namespace ombrel::graph::schema
