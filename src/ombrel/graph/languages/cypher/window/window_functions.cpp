/*
 * Numbers query rows in place for row_number, rank and dense_rank. Items are first grouped into
 * specifications, which then run one after another: ORDER BY keys are evaluated for the whole
 * input, rows are split into partitions, each partition is sorted, and its numbers are written
 * into the rows. Partitions hold row positions and key lists are indexed by those same positions,
 * so sorting moves positions only and the rows keep their order. Errors travel up as text, and the
 * first one ends the run.
 */
#include "ombrel/graph/languages/cypher/window/window_functions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value_order.hpp"
#include "ombrel/graph/languages/cypher/executor/error_classification.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_key_hash.hpp"

namespace ombrel::graph::languages::cypher::window {
namespace {

using datatypes::Value;
using executor::ResultRow;
using KeyList = std::vector<Value>;
using Positions = std::vector<std::size_t>;
template <class T>
using Outcome = std::expected<T, std::string>;

// The OVER clause that a run of items shares, and those items in item order.
struct WindowSpec {
  const ast::Expression::WindowFunction* over = nullptr;  // the first item's function
  // Borrowed, like the pointer above, from the caller's span of items, which has to outlive the
  // specification.
  std::vector<const WindowItem*> items;
};

bool has_empty_over(const ast::Expression::WindowFunction& function) {
  return function.partition_by.empty() && function.order_by.empty();
}

// Items with neither list share one specification; every other item opens its own.
std::vector<WindowSpec> specs_of(std::span<const WindowItem> items) {
  std::vector<WindowSpec> specs;
  for (const WindowItem& item : items) {
    // The item's own test comes first, so an item with a PARTITION BY or ORDER BY matches no
    // specification, not even one with an identical OVER clause.
    auto shared = std::ranges::find_if(
        specs, [&](const WindowSpec& spec) { return has_empty_over(item.function) && has_empty_over(*spec.over); });
    if (shared == specs.end()) {
      specs.push_back({&item.function, {}});
      shared = specs.end() - 1;
    }
    shared->items.push_back(&item);
  }
  return specs;
}

// The values of `exprs` on every row; a failure counts as Null unless it is a stop text.
Outcome<std::vector<KeyList>> key_lists(std::span<const ResultRow> rows, std::span<const ast::Expression* const> exprs,
                                        const KeyEvaluator& evaluate) {
  // One list per row, at the row's own index, with its values in the order of the expressions;
  // partitions and sorting rely on that index.
  std::vector<KeyList> keys(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    keys[i].reserve(exprs.size());
    for (const ast::Expression* expr : exprs) {
      auto value = evaluate(*expr, rows[i]);
      if (!value.has_value() && executor::is_stop_error(value.error())) return std::unexpected(std::move(value.error()));
      keys[i].push_back(value.has_value() ? std::move(*value) : Value::null());
    }
  }
  return keys;
}

// The row positions of each partition, partitions in order of their first row.
Outcome<std::vector<Positions>> partitions_of(std::span<const ResultRow> rows,
                                              const ast::Expression::WindowFunction& over,
                                              const KeyEvaluator& evaluate) {
  // Without PARTITION BY the whole input is one partition and nothing is evaluated.
  if (over.partition_by.empty()) {
    Positions all(rows.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    return std::vector<Positions>{std::move(all)};
  }
  std::vector<const ast::Expression*> exprs;
  for (const ast::Expression& expr : over.partition_by) exprs.push_back(&expr);
  auto keys = key_lists(rows, exprs, evaluate);
  if (!keys.has_value()) return std::unexpected(std::move(keys.error()));
  std::vector<Positions> partitions;
  std::unordered_map<KeyList, std::size_t, executor::ValueKeyHash> numbers;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The number offered is the index the next new partition would get; it is kept only if the key
    // list is new, and then the partition is appended to match. Keys a, b, a give partitions {0,
    // 2} and {1}.
    const auto [entry, added] = numbers.try_emplace(std::move((*keys)[i]), partitions.size());
    if (added) partitions.emplace_back();
    partitions[entry->second].push_back(i);
  }
  return partitions;
}

// One ORDER BY key of a window: Nulls where the item places them (last ascending, first
// descending when it says nothing), other values by the total order.
std::weak_ordering compare_key(const ast::OrderItem& item, const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) {
    if (a.is_null() && b.is_null()) return std::weak_ordering::equivalent;
    const bool nulls_first = item.nulls ? *item.nulls == ast::NullsPlacement::First : !item.ascending;
    // Exactly one side is Null here. With Nulls last, a Null `a` gives true == false, hence
    // greater; a Null `b` gives false == false, hence less.
    return a.is_null() == nulls_first ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  const std::weak_ordering order = datatypes::total_order(a, b);
  // Comparing 0 with the ordering swaps less and greater and leaves equivalent alone.
  return item.ascending ? order : 0 <=> order;
}

// Strict weak order over row positions for the sort: the first key that differs decides, and rows
// equivalent on every key are left to the stability of the sort. Both members are references, so
// it must not outlive the lists it was built from.
struct KeyOrder {
  const std::vector<ast::OrderItem>& items;
  const std::vector<KeyList>& keys;
  bool operator()(std::size_t a, std::size_t b) const {
    for (std::size_t j = 0; j < items.size(); ++j) {
      const std::weak_ordering order = compare_key(items[j], keys[a][j], keys[b][j]);
      if (order != 0) return order < 0;
    }
    return false;
  }
};

enum class Numbering { kRowNumber, kRank, kDenseRank };

// The match is exact, including letter case.
Outcome<Numbering> numbering_of(const std::string& name) {
  if (name == "row_number") return Numbering::kRowNumber;
  if (name == "rank") return Numbering::kRank;
  if (name == "dense_rank") return Numbering::kDenseRank;
  return std::unexpected(fmt::format("Unknown window function: {}", name));
}

// The values of one item over one partition in sorted order; rows without keys are all peers.
void number_partition(std::span<ResultRow> rows, const Positions& sorted, const std::vector<KeyList>& keys,
                      Numbering numbering, const std::string& column) {
  std::int64_t value = 0;
  for (std::size_t position = 0; position < sorted.size(); ++position) {
    // The first row of a partition is never a peer, so numbering restarts in each one. Without
    // ORDER BY every later row is a peer, which gives rank and dense_rank 1 throughout.
    const bool peer = position > 0 && (keys.empty() || keys[sorted[position]] == keys[sorted[position - 1]]);
    const auto counted = static_cast<std::int64_t>(position) + 1;
    // For sorted keys 10, 10, 20 row_number gives 1, 2, 3, rank gives 1, 1, 3 and dense_rank gives
    // 1, 1, 2.
    switch (numbering) {
      case Numbering::kRowNumber: value = counted; break;
      case Numbering::kRank: value = peer ? value : counted; break;
      case Numbering::kDenseRank: value = peer ? value : value + 1; break;
    }
    rows[sorted[position]].projected.insert(column, Value::int64(value));
  }
}

// All keys are evaluated before this specification writes anything, so a stop text from them
// leaves its columns unwritten. An unknown name shows only when its item is reached, after the
// items before it have been written.
Outcome<void> apply_spec(std::span<ResultRow> rows, const WindowSpec& spec, const KeyEvaluator& evaluate) {
  std::vector<const ast::Expression*> order_exprs;
  for (const ast::OrderItem& item : spec.over->order_by) order_exprs.push_back(&item.expression);
  std::vector<KeyList> keys;
  if (!order_exprs.empty()) {
    auto evaluated = key_lists(rows, order_exprs, evaluate);
    if (!evaluated.has_value()) return std::unexpected(std::move(evaluated.error()));
    keys = std::move(*evaluated);
  }
  auto partitions = partitions_of(rows, *spec.over, evaluate);
  if (!partitions.has_value()) return std::unexpected(std::move(partitions.error()));
  if (!keys.empty()) {
    // Positions enter in ascending row order, so a stable sort keeps ties in row order; an
    // unstable one could number tied rows differently.
    for (Positions& partition : *partitions) std::ranges::stable_sort(partition, KeyOrder{spec.over->order_by, keys});
  }
  for (const WindowItem* item : spec.items) {
    const auto numbering = numbering_of(item->function.name);
    if (!numbering.has_value()) return std::unexpected(numbering.error());
    for (const Positions& partition : *partitions) number_partition(rows, partition, keys, *numbering, item->column);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> apply_window_functions(std::span<ResultRow> rows, std::span<const WindowItem> items,
                                                        const KeyEvaluator& evaluate) {
  // With no rows, names are not checked either. Past this point an empty key table can only mean
  // that there is no ORDER BY, which the sorting and peer tests rely on.
  if (rows.empty()) return {};
  for (const WindowSpec& spec : specs_of(items)) {
    // Specifications run in order on the same rows, so the evaluator sees rows that already hold
    // the columns of earlier ones.
    if (auto applied = apply_spec(rows, spec, evaluate); !applied) return applied;
  }
  return {};
}

}  // namespace ombrel::graph::languages::cypher::window
