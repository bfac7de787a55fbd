/*
 * Checks that folding a run of floats or integers into several accumulator slots in one call
 * leaves each slot as absorbing the same values singly would. Two accumulator sets start from the
 * same earlier values; one then takes the run, the other takes its values slot by slot. The slots
 * are compared as text built from their counts, sums and extremes, so a mismatch prints the whole
 * state of both.
 */
#include "ombrel/graph/languages/cypher/executor/match_clause/inline_accumulators.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_debug.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

using datatypes::Value;

constexpr double kRunNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kRunInf = std::numeric_limits<double>::infinity();
// Two of these add up to 2^63, one more than the largest int64, so a pair in `before` already
// takes the sum out of range when the run begins.
constexpr std::int64_t kRunBig = std::int64_t{1} << 62;

// A slot as text, its float sum and float extremes by their bits, so that 0.0 and -0.0 differ.
std::string slot_bits_text(const AccumulatorSlot& slot) {
  // The kind shows in the text: a float is written as `f` and its bits, any other value through
  // `debug_string`, so an integer extreme of 1 is not mistaken for a float 1.0. A NaN, unequal to
  // itself as a double, equals one with the same bits here.
  const auto extreme = [](const std::optional<Value>& value) -> std::string {
    if (!value) return "none";
    if (value->is(datatypes::Kind::Float64)) return fmt::format("f{:x}", std::bit_cast<std::uint64_t>(value->as_float64()));
    return datatypes::debug_string(*value);
  };
  // Stays only when the sum holds neither a small nor a wide value.
  std::string sum = "overflowed";
  if (const auto* small = std::get_if<SmallSum>(&slot.integer_sum)) sum = fmt::format("{}", small->value);
  if (const auto* wide = std::get_if<WideSum>(&slot.integer_sum)) {
    sum = fmt::format("wide {:x}/{:x}", static_cast<std::uint64_t>(wide->value >> 64), static_cast<std::uint64_t>(wide->value));
  }
  return fmt::format("count {} numbers {} integers {} float {:x} sum {} min {} max {}", slot.count, slot.numeric_count,
                     slot.all_integer, std::bit_cast<std::uint64_t>(slot.float_sum), sum, extreme(slot.minimum),
                     extreme(slot.maximum));
}

// Values absorbed one by one before the run, then a run of floats or of integers, into three
// slots (the first and last keep their extremes).
struct AccumulatorRunCase {
  const char* name;
  std::vector<Value> before;
  std::vector<double> floats;
  std::vector<std::int64_t> integers;
};

TEST(InlineAccumulators, RunsFoldAsTheirValuesOneByOne) {
  const AccumulatorRunCase cases[] = {
      {"floats into fresh slots", {}, {0.1, 0.2, 0.30000000000000004, -5.5, 1e300, 3.0}, {}},
      {"signed zeros keep the first", {}, {0.0, -0.0, 0.0, -0.0}, {}},
      {"negative zero first", {}, {-0.0, 0.0, 2.0, 2.0}, {}},
      {"infinities", {}, {kRunInf, 1.0, -kRunInf, -kRunInf}, {}},
      {"a NaN in the run", {}, {1.0, kRunNan, -1.0}, {}},
      {"after a NaN", {Value::float64(kRunNan)}, {1.0, 2.0}, {}},
      {"after an integer extreme", {Value::int64(1)}, {1.0, 0.5, 7.0}, {}},
      {"after a text extreme", {Value::string("x")}, {1.0, -1.0}, {}},
      {"after floats", {Value::float64(0.5), Value::float64(-0.25)}, {0.1, -0.3, 0.5}, {}},
      {"integers into fresh slots", {}, {}, {5, -3, 5, 40, -3}},
      {"integers past 64 bits", {}, {}, {kRunBig, kRunBig, kRunBig, -1}},
      {"integers after a wide sum", {Value::int64(kRunBig), Value::int64(kRunBig)}, {}, {kRunBig, 1, -kRunBig}},
      {"integers after a float extreme", {Value::float64(2.0)}, {}, {2, 1, 3}},
      {"integers after integers", {Value::int64(std::numeric_limits<std::int64_t>::min())}, {}, {-1, 0, 9}},
      {"an empty run", {Value::int64(4)}, {}, {}},
  };
  const std::vector<bool> distinct = {false, false, false};
  // The middle slot keeps no extremes, yet its counts and sums must still match.
  const std::vector<bool> extremes = {true, false, true};
  const std::vector<std::size_t> slots = {0, 1, 2};
  for (const AccumulatorRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    InlineAccumulators by_run(distinct, &extremes);
    InlineAccumulators by_value(distinct, &extremes);
    for (const std::size_t k : slots) {
      for (const Value& value : c.before) {
        by_run.absorb(k, value, false);
        by_value.absorb(k, value, false);
      }
    }
    if (!c.floats.empty()) by_run.absorb_float64_run(slots, c.floats);
    if (!c.integers.empty()) by_run.absorb_int64_run(slots, c.integers);
    for (const std::size_t k : slots) {
      // Float addition depends on the order of its terms and the sums are compared bit by bit, so
      // the values go in list order and the run has to round as that order does. In the infinities
      // case inf + 1 - inf makes the sum a NaN.
      for (const double x : c.floats) by_value.absorb_float64(k, x);
      for (const std::int64_t x : c.integers) by_value.absorb_int64(k, x);
    }
    for (const std::size_t k : slots) {
      SCOPED_TRACE(fmt::format("slot {}", k));
      EXPECT_EQ(slot_bits_text(by_run.slot(k)), slot_bits_text(by_value.slot(k)));
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::match_clause
