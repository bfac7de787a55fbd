#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor::aggregation {

// The aggregating items of a RETURN or WITH that groups the rows of the UNWIND right before it,
// computed from the values the UNWIND binds its alias to, without making its rows. It takes
// items built of aggregate calls over the alias alone (count(*), f(alias) with or without
// DISTINCT, a percentile whose p reads no row), arithmetic and scalar calls around them, and
// parts that aggregate nothing and read no row or a name other than the alias. Each item's
// value is the one evaluate_aggregate_with_rows gives over the unwound rows of the group.
class UnwoundFold {
 public:
  // The fold of the items that are not at `key_positions`, when each has that form and the
  // keys read no alias; nothing otherwise.
  [[nodiscard]] static std::optional<UnwoundFold> plan(std::span<const ast::ReturnItem> items,
                                                       std::span<const std::size_t> key_positions,
                                                       const std::string& alias);

  // The output row of one group: `keys` under the key items' columns, then each aggregating
  // item over `values` (the group's unwound values, in the order of its rows), and the
  // bindings of `carried` from `first`, the input row of the group's first value. Fails as
  // evaluating the items over the unwound rows fails.
  [[nodiscard]] Outcome<ResultRow> group_row(const CypherExecutor& executor, const ResultRow& first,
                                             std::span<const datatypes::Value> values,
                                             std::span<const datatypes::Value> keys,
                                             const planner::NameSet& carried) const;

 private:
  UnwoundFold(std::span<const ast::ReturnItem> items, std::span<const std::size_t> key_positions,
              std::vector<std::size_t> aggregates)
      : items_(items), key_positions_(key_positions), aggregates_(std::move(aggregates)) {}

  std::span<const ast::ReturnItem> items_;
  std::span<const std::size_t> key_positions_;
  std::vector<std::size_t> aggregates_;  // the aggregating items' positions, in item order
};

}  // namespace ombrel::graph::languages::cypher::executor::aggregation
