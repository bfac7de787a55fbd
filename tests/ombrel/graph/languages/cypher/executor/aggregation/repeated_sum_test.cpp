#include "ombrel/graph/languages/cypher/executor/aggregation/repeated_sum.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

// A sum of values repeated as a walk over a product repeats them, taken in strides: bit for bit
// what adding them one at a time gives.
namespace ombrel::graph::languages::cypher::executor::aggregation {
namespace {

double added_one_by_one(double start, const std::vector<double>& values, std::uint64_t run, std::uint64_t rounds) {
  double sum = start;
  for (std::uint64_t r = 0; r < rounds; ++r) {
    for (const double value : values) {
      for (std::uint64_t i = 0; i < run; ++i) sum += value;
    }
  }
  return sum;
}

struct Case {
  double start;
  std::vector<double> values;
  std::uint64_t run;
  std::uint64_t rounds;
};

class RepeatedSum : public ::testing::Test {
 protected:
  void expect_as_one_by_one(const Case& c) {
    const double expected = added_one_by_one(c.start, c.values, c.run, c.rounds);
    const auto strided = repeated_sum(executor_, c.start, c.values, c.run, c.rounds);
    ASSERT_TRUE(strided.has_value()) << strided.error();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*strided), std::bit_cast<std::uint64_t>(expected))
        << fmt::format("{:a} against {:a}", *strided, expected);
  }

  dir_graph::DirGraph graph_;
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(graph_, params_, std::nullopt);
};

TEST_F(RepeatedSum, GivesWhatAddingOneByOneGives) {
  constexpr double kTwo53 = 9007199254740992.0;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {-0.0, {0.1}, 100'000, 1},                      // climbs through many binades from zero
      {-0.0, {0.1, -0.3, 0.2}, 1, 100'000},           // drifts on rounding noise alone
      {kTwo53, {1.0}, 1'000, 1},                      // every addition a tie, the even sum kept
      {kTwo53 + 2, {1.0}, 1'000, 3},                  // a tie from an odd sum moves once
      {kTwo53 * 2, {3.0, 1.0}, 5'000, 7},             // above the unit, below it, by turns
      {1e16, {1.0, 1.0, 3.0}, 1, 200'000},            // a block of ties that adds an odd step
      {-0.0, {1e16, 1.0, -1e16}, 3, 30'000},          // partial sums cross binades every block
      {-1e6, {0.7}, 3'000'000, 1},                    // through zero, from below
      {-0.0, {-0.0}, 1'000, 1'000},                   // the sign of nothing stays
      {0.0, {-0.0, 0.0}, 10, 10},
      {-0.0, {1e308, 1e308}, 10, 10},                 // to infinity, where it stays
      {-0.0, {kInf, 1.0, -kInf}, 2, 5},               // to NaN
      {-0.0, {5e-324}, 100'000, 3},                   // among the subnormals
      {1.0, {0x1p-53, 0x1p-52}, 1'000, 1'000},        // below half a unit, then a tie, then above
      {-0.0, {1.5, -1.25, 0.001}, 700, 300},
      {-0.0, {0.1}, std::uint64_t{1} << 26, 1},       // long enough for strides to matter
      {-0.0, {1e-3, 2e-3, -2.5e-3}, 1, std::uint64_t{1} << 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("start {:a}, {} values, run {}, rounds {}", c.start, c.values.size(), c.run, c.rounds));
    expect_as_one_by_one(c);
  }
}

TEST_F(RepeatedSum, GivesWhatAddingOneByOneGivesForDrawnValues) {
  std::mt19937_64 draw(20251231);
  std::uniform_int_distribution<int> exponent(-8, 8);
  std::uniform_int_distribution<int> count(1, 6);
  std::uniform_int_distribution<std::uint64_t> repeats(1, 300);
  std::uniform_real_distribution<double> fraction(-1.0, 1.0);
  for (int trial = 0; trial < 300; ++trial) {
    Case c{-0.0, {}, repeats(draw), repeats(draw)};
    const int values = count(draw);
    for (int v = 0; v < values; ++v) {
      // Some values exact in few bits, so that ties come up; the rest full doubles.
      const double value = std::ldexp(fraction(draw), exponent(draw));
      c.values.push_back(v % 2 == 0 ? std::ldexp(std::round(std::ldexp(value, 4)), -4) : value);
    }
    SCOPED_TRACE(fmt::format("trial {}", trial));
    expect_as_one_by_one(c);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::aggregation
