/*
 * Walks two value lists in step, turning each element into a double and adding to three running
 * sums in a single pass. The first element that does not convert ends the walk with an error text,
 * and the sums gathered so far are dropped.
 */
#include "ombrel/graph/algorithms/pair_sums.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::algorithms {
namespace {

using datatypes::Kind;
using datatypes::Value;

std::optional<double> number(const Value& value) {
  // Integers beyond 2^53 in magnitude may be rounded here.
  if (value.is(Kind::Int64)) return static_cast<double>(value.as_int64());
  if (value.is(Kind::Float64)) return value.as_float64();
  return std::nullopt;
}

std::string not_a_number(std::string_view function, std::string_view which, std::size_t position, const Value& v) {
  return fmt::format("{}(): {} vector element {} must be a number, got {}", function, which, position, v.type_name());
}

}  // namespace

std::expected<PairSums, std::string> pair_sums(std::string_view function, std::span<const Value> first,
                                               std::span<const Value> second) {
  PairSums sums;
  // Elements past the shorter length are not looked at, so a wrong kind there raises no error.
  const std::size_t n = std::min(first.size(), second.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<double> a = number(first[i]);
    if (!a) return std::unexpected(not_a_number(function, "first", i, first[i]));
    const std::optional<double> b = number(second[i]);
    if (!b) return std::unexpected(not_a_number(function, "second", i, second[i]));
    // For {1, 2} and {3, 4} the sums end as 11, 5 and 25.
    sums.dot += *a * *b;
    sums.first_squares += *a * *a;
    sums.second_squares += *b * *b;
  }
  return sums;
}

}  // namespace ombrel::graph::algorithms
