// RETURN ... ORDER BY ... LIMIT k in one pass: every row's sort keys go through a bounded
// top-k collector, and only the k rows kept are projected.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/block_charge.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/ordering.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"

namespace ombrel::graph::languages::cypher::executor {

using datatypes::Value;

// Answers the fused clause in two stages that share row positions: the first evaluates the folded
// sort keys of each input row and hands them to the collector with the row's index, the second
// walks the kept entries in sorted order and builds output rows from the input rows at those
// indexes. The input therefore has to stay unchanged between the stages. The two helpers prepare
// the sort directions and tell which items can take their value from an already computed key. An
// error or interrupt ends the run without a partial result.
std::vector<SortKeySpec> fused_sort_specs(std::span<const ast::FusedSortKey> sort_keys) {
  std::vector<SortKeySpec> specs;
  specs.reserve(sort_keys.size());
  for (const ast::FusedSortKey& key : sort_keys) {
    specs.push_back(SortKeySpec{.ascending = key.ascending, .nulls_last = key.nulls == ast::NullsPlacement::Last});
  }
  return specs;
}

std::vector<std::optional<std::size_t>> keys_naming_items(std::size_t items,
                                                          std::span<const ast::FusedSortKey> sort_keys) {
  std::vector<std::optional<std::size_t>> named(items);
  // Runs from the last key to the first so that the earliest key wins when several name one item:
  // if keys 0 and 2 both name item 1, named[1] is set to 2 and then overwritten with 0.
  for (std::size_t k = sort_keys.size(); k-- > 0;) {
    const std::optional<std::uint64_t> item = sort_keys[k].return_item;
    // A key that names no item, or one past the end, leaves every entry as it was; such a key only
    // sorts.
    if (item && *item < items) named[*item] = k;
  }
  return named;
}

Outcome<ResultSet> CypherExecutor::execute_fused_order_by_top_k(std::span<const ast::ReturnItem> items,
                                                                std::span<const ast::FusedSortKey> sort_keys,
                                                                std::uint64_t limit, ResultSet input) const {
  ResultSet output;
  output.columns = item_column_names(items);
  // Returns the column names with no rows before any key is evaluated, so a failing key expression
  // raises no error here.
  if (limit == 0 || input.rows.empty()) return output;
  std::vector<ast::Expression> folded_keys;
  folded_keys.reserve(sort_keys.size());
  for (const ast::FusedSortKey& key : sort_keys) folded_keys.push_back(fold_constants_expr(key.expression));
  if (auto passed = check_interrupt(interrupt_context()); !passed) return std::unexpected(std::move(passed.error()));

  TopKCollector<std::size_t> collector(fused_sort_specs(sort_keys), limit);
  // The keys the collector keeps while it fills are charged: a limit past the input keeps them all.
  budget::BlockCharge kept(*budget, "ORDER BY");
  const std::vector<std::uint8_t> owned = owning_keys(folded_keys, graph.backend.disk() != nullptr);
  // One buffer serves all rows; each pass overwrites every slot before the push.
  std::vector<Value> keys(folded_keys.size());
  for (std::size_t i = 0; i < input.rows.size(); ++i) {
    for (std::size_t k = 0; k < folded_keys.size(); ++k) {
      auto value = evaluate_expression(folded_keys[k], input.rows[i]);
      if (!value) return std::unexpected(std::move(value.error()));
      keys[k] = std::move(*value);
    }
    // Tested before the push, so the entry that fills the collector is still charged, and charged
    // before it is stored.
    if (!collector.full()) {
      if (auto room = kept.add(TopKCollector<std::size_t>::entry_bytes(keys, owned)); !room) {
        return std::unexpected(std::move(room.error()));
      }
    }
    collector.push(keys, i, i);
  }

  const std::vector<std::optional<std::size_t>> named = keys_naming_items(items.size(), sort_keys);
  std::vector<ast::Expression> folded_items;
  folded_items.reserve(items.size());
  for (const ast::ReturnItem& item : items) folded_items.push_back(fold_constants_expr(item.expression));
  for (auto& [kept_keys, position] : std::move(collector).into_sorted()) {
    ResultRow& source = input.rows[position];
    ResultRow row;
    row.projected = Bindings<Value>::with_capacity(items.size());
    for (std::size_t j = 0; j < items.size(); ++j) {
      // An item named by a sort key reuses the value computed for sorting and is not evaluated
      // again.
      if (named[j]) {
        row.projected.insert(output.columns[j], kept_keys[*named[j]]);
        continue;
      }
      // Runs for kept rows only, so an item that would fail on a dropped row causes no error.
      auto value = evaluate_expression(folded_items[j], source);
      if (!value) return std::unexpected(std::move(value.error()));
      row.projected.insert(output.columns[j], std::move(*value));
    }
    // The bindings are moved out only after all items are evaluated, since the expressions above
    // still read them from the source row.
    row.nodes = std::move(source.nodes);
    row.relationships = std::move(source.relationships);
    row.paths = std::move(source.paths);
    output.rows.push_back(std::move(row));
  }
  return output;
}

}  // namespace ombrel::graph::languages::cypher::executor
