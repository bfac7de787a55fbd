// A RETURN or WITH with window functions: the other items are projected row by row, then the
// window values are written beside them.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"
#include "ombrel/graph/languages/cypher/window/window_functions.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using Expr = ast::Expression;

// The clause's items split into the folded ordinary items and the window items (with folded
// keys), each with its column name.
struct SplitItems {
  std::vector<Expr> plain;
  std::vector<std::string> plain_columns;
  std::vector<window::WindowItem> windows;
  std::size_t plain_entries = 0;  // the distinct names among plain_columns
};

Expr::WindowFunction folded_window(const CypherExecutor& executor, const Expr::WindowFunction& function) {
  Expr::WindowFunction folded{function.name, {}, {}};
  for (const Expr& key : function.partition_by) folded.partition_by.push_back(executor.fold_constants_expr(key));
  for (const ast::OrderItem& item : function.order_by) {
    folded.order_by.push_back({executor.fold_constants_expr(item.expression), item.ascending, item.nulls});
  }
  return folded;
}

SplitItems split_items(const CypherExecutor& executor, std::span<const ast::ReturnItem> items,
                       std::span<const std::string> columns) {
  SplitItems split;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const auto* function = std::get_if<Expr::WindowFunction>(&items[i].expression.kind)) {
      split.windows.push_back({folded_window(executor, *function), columns[i]});
      continue;
    }
    split.plain.push_back(executor.fold_constants_expr(items[i].expression));
    if (std::ranges::find(split.plain_columns, columns[i]) == split.plain_columns.end()) ++split.plain_entries;
    split.plain_columns.push_back(columns[i]);
  }
  return split;
}

// Rewrites a row's projected values to the ordinary items' values, followed by the values it
// held under names that are not the clause's columns, so that the window keys still see them;
// gives how many such values it carried.
struct WindowRowProjector {
  const CypherExecutor& executor;
  const SplitItems& split;
  std::span<const std::string> columns;

  Outcome<std::uint32_t> project(ResultRow& row) const {
    auto projected = Bindings<Value>::with_capacity(split.plain.size() + row.projected.entries.size());
    for (std::size_t i = 0; i < split.plain.size(); ++i) {
      auto value = executor.evaluate_expression(split.plain[i], row);
      if (!value.has_value()) return std::unexpected(std::move(value.error()));
      projected.insert(split.plain_columns[i], std::move(*value));
    }
    std::uint32_t carried = 0;
    for (auto& [name, value] : row.projected.entries) {
      if (std::ranges::find(columns, name) != columns.end()) continue;
      projected.entries.emplace_back(std::move(name), std::move(value));
      ++carried;
    }
    row.projected = std::move(projected);
    return carried;
  }
};

}  // namespace

Outcome<ResultSet> CypherExecutor::execute_return_with_windows(const ast::ReturnClause& clause,
                                                               ResultSet input) const {
  std::vector<std::string> columns = item_column_names(clause.items);
  const SplitItems split = split_items(*this, clause.items, columns);
  std::vector<ResultRow>& rows = input.rows;
  std::vector<std::uint32_t> carried(rows.size(), 0);
  const WindowRowProjector projector{*this, split, columns};
  auto projected = run_row_loop(rows.size(), interrupt_context(), [&](std::size_t i) -> Outcome<void> {
    auto count = projector.project(rows[i]);
    if (!count.has_value()) return std::unexpected(std::move(count.error()));
    carried[i] = *count;
    return {};
  });
  if (!projected) return std::unexpected(std::move(projected.error()));
  auto numbered = window::apply_window_functions(
      rows, split.windows, [this](const Expr& key, const ResultRow& row) { return evaluate_expression(key, row); });
  if (!numbered) return std::unexpected(std::move(numbered.error()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& entries = rows[i].projected.entries;
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(split.plain_entries);
    entries.erase(first, first + carried[i]);
  }
  if (clause.distinct) keep_distinct_rows(rows, columns);
  input.columns = std::move(columns);
  return input;
}

}  // namespace ombrel::graph::languages::cypher::executor
