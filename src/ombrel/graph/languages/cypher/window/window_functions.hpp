#pragma once
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

// The window functions of RETURN and WITH: row_number(), rank() and dense_rank() over the
// partitions and orders of their OVER clauses. They number rows that stay in their order.
namespace ombrel::graph::languages::cypher::window {

// The value of a PARTITION BY or ORDER BY expression on a row, or the text of its failure.
using KeyEvaluator = std::function<std::expected<datatypes::Value, std::string>(const ast::Expression& expr,
                                                                                 const executor::ResultRow& row)>;

// A window item of a clause: its function with its OVER clause, and its column name.
struct WindowItem {
  ast::Expression::WindowFunction function;
  std::string column;
};

// Writes each item's Int64 value into every row's projected values under the item's column
// (replacing a value of that name, else appended). Rows with equal PARTITION BY values (value
// equality: 1 and '1' differ) form a partition; a partition is ordered by its ORDER BY keys
// (total order, Nulls last ascending and first descending unless NULLS FIRST or LAST says
// otherwise, ties in row order), and rows equal (value equality) on every key are peers.
// Keys come from `evaluate`; a failing key counts as Null, except that a stop text
// (is_stop_error) fails the call at once. Items with neither list share their partition and
// order. Fails with "Unknown window function: {name}" for a name other than row_number, rank
// and dense_rank; values already written then stay in the rows.
[[nodiscard]] std::expected<void, std::string> apply_window_functions(std::span<executor::ResultRow> rows,
                                                                    std::span<const WindowItem> items,
                                                                    const KeyEvaluator& evaluate);

}  // namespace ombrel::graph::languages::cypher::window
