// Repeated rounded additions taken in strides. While every partial sum of a block of additions
// stays inside one binade, each sum is an integer number of that binade's units and rounding to
// nearest adds to it an amount fixed by the addend and, for an addend of exactly half a unit
// over, by the parity of the sum alone. A block that adds an even number of units therefore
// adds the same number again from where it ends, for as long as the shifted partial sums stay
// inside the binade: those blocks are taken at once, exactly. Everything else is added as the
// walk adds it.
#include "ombrel/graph/languages/cypher/executor/aggregation/repeated_sum.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>

namespace ombrel::graph::languages::cypher::executor::aggregation {
namespace {

constexpr int kFractionBits = 52;
// The units, away from the binade's edges, that a partial sum may take: a rounded sum inside
// them had its exact sum inside the binade too, so it was rounded to this binade's units.
constexpr std::int64_t kLowestUnits = (std::int64_t{1} << kFractionBits) + 1;
constexpr std::int64_t kHighestUnits = (std::int64_t{1} << (kFractionBits + 1)) - 2;

// One pass of a block: where it ends, and the least and greatest of its start and partial sums.
struct Pass {
  double end = 0;
  double lo = 0;
  double hi = 0;
};

Pass joined(const Pass& first, const Pass& second) {
  return {second.end, std::min(first.lo, second.lo), std::max(first.hi, second.hi)};
}

// The binade of a normal `x`: |x| lies in [2^e, 2^(e+1)).
int binade_of(double x) {
  int exponent = 0;
  std::frexp(x, &exponent);
  return exponent - 1;
}

std::int64_t units(double x, int binade) { return static_cast<std::int64_t>(std::ldexp(x, kFractionBits - binade)); }

// The binade every sum of `pass` lies inside, away from its edges; nothing when they do not.
std::optional<int> inner_binade(const Pass& pass) {
  for (const double x : {pass.end, pass.lo, pass.hi}) {
    if (!std::isnormal(x)) return std::nullopt;
  }
  if (std::signbit(pass.lo) != std::signbit(pass.hi)) return std::nullopt;
  const int binade = binade_of(pass.lo);
  if (binade_of(pass.hi) != binade) return std::nullopt;
  for (const double x : {pass.lo, pass.hi}) {
    const std::int64_t magnitude = std::abs(units(x, binade));
    if (magnitude < kLowestUnits || magnitude > kHighestUnits) return std::nullopt;
  }
  return binade;
}

// How many more passes like `pass`, which started at `start`, stay inside `binade` from where
// it ended, at most `most`: each adds the pass's units again.
std::uint64_t passes_inside(double start, const Pass& pass, int binade, std::uint64_t most) {
  const std::int64_t from = units(start, binade);
  const std::int64_t end = units(pass.end, binade);
  const std::int64_t step = end - from;
  if (step == 0) return most;
  const bool positive = pass.lo > 0;
  const std::int64_t floor = positive ? kLowestUnits : -kHighestUnits;
  const std::int64_t ceiling = positive ? kHighestUnits : -kLowestUnits;
  // The room left beyond the farthest partial sum, in the direction the passes move.
  const std::int64_t room = step > 0 ? ceiling - (end + units(pass.hi, binade) - from)
                                     : (end + units(pass.lo, binade) - from) - floor;
  if (room < 0) return 0;
  const std::uint64_t more = static_cast<std::uint64_t>(room) / static_cast<std::uint64_t>(std::abs(step)) + 1;
  return std::min(most, more);
}

// The sum `block` (a pass from a start) reaches from `start` when taken `count` times;
// `position` counts the blocks taken one by one, for the interrupt check.
template <class Block>
Outcome<double> repeat(const CypherExecutor& executor, std::uint64_t& position, double start, std::uint64_t count,
                       const Block& block) {
  double sum = start;
  while (count > 0) {
    if (auto stop = executor.check_interrupt_periodic(position++); !stop) {
      return std::unexpected(std::move(stop.error()));
    }
    auto first = block(sum);
    if (!first) return std::unexpected(std::move(first.error()));
    // A block that leaves the sum as it found it leaves it so every time.
    if (std::bit_cast<std::uint64_t>(first->end) == std::bit_cast<std::uint64_t>(sum)) return sum;
    Pass pass = *first;
    std::uint64_t taken = 1;
    auto binade = inner_binade(pass);
    // An odd step changes the parity the next block starts from; two blocks restore it.
    if (binade && count > 1 && (units(pass.end, *binade) - units(sum, *binade)) % 2 != 0) {
      auto second = block(pass.end);
      if (!second) return std::unexpected(std::move(second.error()));
      pass = joined(pass, *second);
      taken = 2;
      binade = inner_binade(pass);
    }
    count -= taken;
    if (!binade || count < taken || (units(pass.end, *binade) - units(sum, *binade)) % 2 != 0) {
      sum = pass.end;
      continue;
    }
    const std::uint64_t more = passes_inside(sum, pass, *binade, count / taken);
    const std::int64_t step = units(pass.end, *binade) - units(sum, *binade);
    sum = std::ldexp(static_cast<double>(units(pass.end, *binade) + static_cast<std::int64_t>(more) * step),
                     *binade - kFractionBits);
    count -= more * taken;
  }
  return sum;
}

}  // namespace

Outcome<double> repeated_sum(const CypherExecutor& executor, double start, std::span<const double> values,
                             std::uint64_t run, std::uint64_t rounds) {
  std::uint64_t position = 0;
  // Within a run the sums move one way, so its start and end bound every sum it makes.
  const auto round = [&](double from) -> Outcome<Pass> {
    Pass pass{from, from, from};
    for (const double value : values) {
      const auto add = [value](double sum) -> Outcome<Pass> {
        const double next = sum + value;
        return Pass{next, std::min(sum, next), std::max(sum, next)};
      };
      auto end = repeat(executor, position, pass.end, run, add);
      if (!end) return std::unexpected(std::move(end.error()));
      pass = joined(pass, Pass{*end, std::min(pass.end, *end), std::max(pass.end, *end)});
    }
    return pass;
  };
  return repeat(executor, position, start, rounds, round);
}

}  // namespace ombrel::graph::languages::cypher::executor::aggregation
