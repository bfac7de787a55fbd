#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ombrel::datatypes {
class Value;
}  // namespace ombrel::datatypes

namespace ombrel::graph::algorithms {

// The three sums of two number lists: products, squares of the first, squares of the second.
struct PairSums {
  double dot = 0;
  double first_squares = 0;
  double second_squares = 0;
};

// The sums over the first min(len) positions of two lists of Int64 and Float64 values, for
// the list functions of queries; any other element fails with "{function}(): {first|second}
// vector element {i} must be a number, got {Kind}", the first list's element checked first.
[[nodiscard]] std::expected<PairSums, std::string> pair_sums(std::string_view function,
                                                             std::span<const datatypes::Value> first,
                                                             std::span<const datatypes::Value> second);

}  // namespace ombrel::graph::algorithms
