/*
 * Compares rows by their ORDER BY keys, one key after another, until one of them decides. Each
 * order item is first reduced to a direction and a null placement, and the comparison then reads
 * these specs beside the two key spans. Nulls are settled before any value comparison, so the
 * value comparison can assume that both sides are present.
 */
#include "ombrel/graph/languages/cypher/executor/ordering.hpp"

#include <cmath>

#include "ombrel/datatypes/value_order.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::Value;

// NaN after every number and level with another NaN.
std::weak_ordering compare_floats(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  // False orders before true, so a number against NaN gives less, and NaN against NaN gives
  // equivalent.
  if (a_nan || b_nan) return a_nan <=> b_nan;
  if (a < b) return std::weak_ordering::less;
  if (b < a) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::weak_ordering compare_non_null(const Value& a, const Value& b) {
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case Kind::Int64: return a.as_int64() <=> b.as_int64();
      case Kind::Float64: return compare_floats(a.as_float64(), b.as_float64());
      case Kind::String: return a.as_string() <=> b.as_string();
      default: break;
    }
  }
  // Reached by the remaining kinds and by every mixed pair, such as an Int64 against a Float64.
  return datatypes::total_order(a, b);
}

}  // namespace

SortKeySpec sort_key_spec(const ast::OrderItem& item) {
  // Without an explicit placement, nulls come last when ascending and first when descending.
  const bool nulls_last = item.nulls ? *item.nulls == ast::NullsPlacement::Last : item.ascending;
  return SortKeySpec{.ascending = item.ascending, .nulls_last = nulls_last};
}

std::vector<SortKeySpec> sort_key_specs(std::span<const ast::OrderItem> items) {
  std::vector<SortKeySpec> specs;
  specs.reserve(items.size());
  for (const ast::OrderItem& item : items) specs.push_back(sort_key_spec(item));
  return specs;
}

std::weak_ordering compare_sort_keys(std::span<const Value> left, std::span<const Value> right,
                                     std::span<const SortKeySpec> specs) {
  static const Value kNull;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    // A key span shorter than the specs reads as null from its end on.
    const Value& a = i < left.size() ? left[i] : kNull;
    const Value& b = i < right.size() ? right[i] : kNull;
    const bool a_null = a.is_null();
    const bool b_null = b.is_null();
    if (a_null && b_null) continue;
    // Null placement is absolute: the direction does not flip it, so descending with nulls last
    // still puts the null after the value.
    if (a_null) return specs[i].nulls_last ? std::weak_ordering::greater : std::weak_ordering::less;
    if (b_null) return specs[i].nulls_last ? std::weak_ordering::less : std::weak_ordering::greater;
    const std::weak_ordering order = compare_non_null(a, b);
    // Comparing 0 with the result swaps less and greater for a descending key.
    if (order != 0) return specs[i].ascending ? order : 0 <=> order;
  }
  return std::weak_ordering::equivalent;
}

}  // namespace ombrel::graph::languages::cypher::executor
