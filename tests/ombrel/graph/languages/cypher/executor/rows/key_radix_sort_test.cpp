/*
 * Holds the byte-wise sort of number keys to slower sorts that serve as its reference. One test
 * calls stable_sort_by_key on raw key and position pairs and compares with
 * std::ranges::stable_sort; the other goes through sorted_positions with Values, where Nulls, NaN
 * and direction come into play, and compares with sorted_positions_by_keys. The inputs are
 * computed from the row index or a fixed seed, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/key_radix_sort.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/ordering.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using KeyPair = std::pair<std::uint64_t, std::uint32_t>;

// Pairs sort as a stable merge sort by key sorts them, ties in input order, whichever bytes
// the keys differ in, below and above the size from which the passes run.
TEST(StableSortByKey, SortsAsAStableSortByKeyDoes) {
  struct Case {
    const char* name;
    std::function<std::uint64_t(std::uint32_t, std::mt19937_64&)> key;
  };
  // Each generator varies different bytes. The factor 0x0101010101010101 copies a value from 0 to
  // 6 into all eight bytes; 37 is odd, so (i * 37) % 256 meets all 256 byte values before
  // repeating; and 0xff00 adds a byte that is the same in every key but not zero.
  const Case cases[] = {
      {"all equal", [](std::uint32_t, std::mt19937_64&) { return std::uint64_t{42}; }},
      {"random", [](std::uint32_t, std::mt19937_64& random) { return random(); }},
      {"few values", [](std::uint32_t, std::mt19937_64& random) { return random() % 7 * 0x0101010101010101ULL; }},
      {"top byte only", [](std::uint32_t i, std::mt19937_64&) { return std::uint64_t{(i * 37) % 256} << 56; }},
      {"low byte only", [](std::uint32_t i, std::mt19937_64&) { return std::uint64_t{(i * 37) % 256} | 0xff00; }},
      {"descending", [](std::uint32_t i, std::mt19937_64&) { return std::numeric_limits<std::uint64_t>::max() - i; }},
      {"extremes", [](std::uint32_t i, std::mt19937_64&) {
         // Keys are unsigned: the order is 0, then 1 << 63, then the maximum. A signed comparison
         // would put 1 << 63 first.
         return i % 3 == 0 ? 0 : (i % 3 == 1 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t{1} << 63);
       }},
  };
  for (const Case& c : cases) {
    for (const std::uint32_t size : {0U, 1U, 2047U, 2048U, 5000U, 70'000U}) {
      SCOPED_TRACE(fmt::format("{}, {} pairs", c.name, size));
      std::mt19937_64 random(size);
      std::vector<KeyPair> pairs;
      // The second member is the input position, so pairs with equal keys still differ and a
      // swapped tie is noticed.
      for (std::uint32_t i = 0; i < size; ++i) pairs.emplace_back(c.key(i, random), i);
      std::vector<KeyPair> expected = pairs;
      std::ranges::stable_sort(expected, {}, &KeyPair::first);
      stable_sort_by_key(pairs);
      EXPECT_EQ(pairs, expected);
    }
  }
}

// Many number keys, with Nulls, NaN, both zeros and ties, sort as comparing every pair does.
TEST(StableSortByKey, ManyNumberKeysSortAsComparingEveryPairDoes) {
  std::vector<Value> floats;
  std::vector<Value> integers;
  // The Null test comes first, so row 143, divisible by both 11 and 13, is Null and not NaN.
  for (std::uint32_t i = 0; i < 6'000; ++i) {
    if (i % 11 == 0) {
      floats.push_back(Value::null());
    } else if (i % 13 == 0) {
      floats.push_back(Value::float64(std::numeric_limits<double>::quiet_NaN()));
    } else {
      // Values run from -30.0 to 45.0 in steps of 0.25. A remainder of 120 gives 30.0 - 30.0, a
      // positive zero, to tie with the negative zeros of every 17th row.
      floats.push_back(Value::float64(i % 17 == 0 ? -0.0 : 0.25 * static_cast<double>((i * 7919) % 301) - 30.0));
    }
    // The cast makes the arithmetic signed, so that subtracting 500 can go below zero: row 10
    // gives 79190 % 1001 - 500 = 111 - 500 = -389.
    integers.push_back(i % 9 == 0 ? Value::null() : Value::int64((static_cast<std::int64_t>(i) * 7919) % 1001 - 500));
  }
  for (const std::vector<Value>* keys : {&floats, &integers}) {
    for (const bool ascending : {true, false}) {
      for (const bool nulls_last : {true, false}) {
        SCOPED_TRACE(fmt::format("{} {} {}", keys == &floats ? "floats" : "integers", ascending, nulls_last));
        const std::vector<SortKeySpec> specs = {{.ascending = ascending, .nulls_last = nulls_last}};
        EXPECT_EQ(sorted_positions(*keys, specs, keys->size()), sorted_positions_by_keys(*keys, specs, keys->size()));
      }
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
