/*
 * Pulls every row of the input, evaluates its sort keys and offers both to a bounded collector,
 * then returns the collector's sorted rows as a new stream. No row is emitted before the input
 * ends, since the last one may still belong among the best k. The budget charge grows only while
 * the collector is filling.
 */
#include "ombrel/graph/languages/cypher/executor/stream/heap_top_k.hpp"

#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/block_charge.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/ordering.hpp"

namespace ombrel::graph::languages::cypher::executor::stream::heap_top_k {

std::expected<RowStream, std::string> apply(const CypherExecutor& executor, RowStream input,
                                            std::span<const ast::OrderItem> order_items, std::uint64_t k) {
  std::vector<std::string> columns = input.take_columns();
  std::vector<ast::Expression> folded;
  folded.reserve(order_items.size());
  for (const ast::OrderItem& item : order_items) folded.push_back(executor.fold_constants_expr(item.expression));
  TopKCollector<ResultRow> collector(sort_key_specs(order_items), k);
  // Each candidate the collector keeps while it fills is charged: a k past the input holds it all.
  budget::BlockCharge kept(*executor.budget, "ORDER BY");
  const std::vector<std::uint8_t> owned = owning_keys(folded, executor.graph.backend.disk() != nullptr);
  // One buffer serves all rows: each slot is overwritten for each row, with Null when its key
  // fails, so no key carries over from the row before.
  std::vector<datatypes::Value> keys(folded.size());
  for (std::uint64_t position = 0;; ++position) {
    RowPull pulled = input.next();
    if (!pulled) return std::unexpected(std::move(pulled.error()));
    if (!*pulled) break;
    // Leaves before any key is evaluated or charged, while an error later in the input still
    // surfaces.
    if (k == 0) continue;
    for (std::size_t i = 0; i < folded.size(); ++i) {
      auto value = executor.evaluate_expression(folded[i], **pulled);
      keys[i] = value ? std::move(*value) : datatypes::Value();
    }
    // Has to come before the push, which moves the row away and would leave nothing to measure.
    if (!collector.full()) {
      const std::uint64_t bytes = TopKCollector<ResultRow>::entry_bytes(keys, owned) + row_bytes(**pulled);
      if (auto room = kept.add(bytes); !room) return std::unexpected(std::move(room.error()));
    }
    collector.push(keys, position, std::move(**pulled));
  }
  std::vector<ResultRow> rows;
  auto sorted = std::move(collector).into_sorted();
  rows.reserve(sorted.size());
  for (auto& [sort_keys, row] : sorted) rows.push_back(std::move(row));
  return RowStream::from_vec(std::move(rows), std::move(columns));
}

}  // namespace ombrel::graph::languages::cypher::executor::stream::heap_top_k
