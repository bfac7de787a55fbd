#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/ordering.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;

const SortKeySpec kEverySortSpec[] = {
    {.ascending = true, .nulls_last = true},
    {.ascending = true, .nulls_last = false},
    {.ascending = false, .nulls_last = false},
    {.ascending = false, .nulls_last = true},
};

// A single key that is a number of one kind, or Null, in every row sorts as plain numbers: the
// order of comparing every pair of keys, ties and Nulls in input order, NaN after every number
// and the two zeros level, each way and with Nulls on either side.
TEST(SortedPositions, NumberKeysSortAsComparingEveryPairDoes) {
  const Value null = Value::null();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::int64_t low = std::numeric_limits<std::int64_t>::min();
  const std::int64_t high = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::vector<Value>> key_lists = {
      {},
      {null, null, null},
      {Value::int64(3), Value::int64(1), null, Value::int64(3), Value::int64(-2), null, Value::int64(1),
       Value::int64(low), Value::int64(high), Value::int64(3)},
      {null, Value::float64(0.5), Value::float64(nan), null, Value::float64(-0.0), Value::float64(0.0),
       Value::float64(0.5), Value::float64(nan), Value::float64(-inf), Value::float64(inf), Value::float64(-1.5),
       Value::float64(0.0), Value::float64(-0.0)},
      // Kinds mixed, or another kind: the pair comparison itself.
      {Value::int64(2), Value::float64(1.5), null, Value::int64(1), Value::float64(2.0)},
      {Value::string("b"), null, Value::string("a"), Value::string("b")},
      {Value::float64(1.0), Value::int64(1), Value::boolean(true)},
  };
  for (const std::vector<Value>& keys : key_lists) {
    for (const SortKeySpec& spec : kEverySortSpec) {
      SCOPED_TRACE(fmt::format("{} keys, {} {}", keys.size(), spec.ascending ? "ascending" : "descending",
                               spec.nulls_last ? "nulls last" : "nulls first"));
      const std::vector<SortKeySpec> specs = {spec};
      EXPECT_EQ(sorted_positions(keys, specs, keys.size()), sorted_positions_by_keys(keys, specs, keys.size()));
    }
  }
}

// Two keys a row sort by the first, then the second, each in its own direction.
TEST(SortedPositions, SeveralKeysSortByEachInTurn) {
  const Value null = Value::null();
  // Rows (band, energy): 0 (1, 0.5), 1 (0, null), 2 (1, 0.7), 3 (0, 0.2), 4 (1, 0.5), 5 (null, 0.1).
  const std::vector<Value> keys = {Value::int64(1), Value::float64(0.5), Value::int64(0), null,
                                   Value::int64(1), Value::float64(0.7), Value::int64(0), Value::float64(0.2),
                                   Value::int64(1), Value::float64(0.5), null,            Value::float64(0.1)};
  const std::vector<SortKeySpec> specs = {{.ascending = true, .nulls_last = true},
                                          {.ascending = false, .nulls_last = false}};
  EXPECT_EQ(sorted_positions(keys, specs, 6), (std::vector<std::uint32_t>{1, 3, 2, 0, 4, 5}));
  EXPECT_EQ(sorted_positions(keys, specs, 6), sorted_positions_by_keys(keys, specs, 6));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
