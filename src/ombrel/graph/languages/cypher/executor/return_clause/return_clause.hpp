#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/ordering.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_key_hash.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct FusedSortKey;
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// The building blocks of RETURN and WITH that the projection, window and aggregation
// operations share: the row and group loops, with their parallel form from 4096 positions, and
// DISTINCT.
namespace ombrel::graph::languages::cypher::executor {

// The number of positions from which run_row_loop works in parallel.
inline constexpr std::size_t kParallelProjectionRows = 4096;

// The work of one position of a loop: it changes only what that position owns; fails with its
// message.
using PositionStep = std::function<std::expected<void, std::string>(std::size_t position)>;
// The output row of one group of a grouped aggregation.
using GroupRowStep = std::function<std::expected<ResultRow, std::string>(std::size_t group)>;

// Runs `step` on positions 0 .. count - 1 in runs of consecutive positions, on the query pool
// (from one of its workers directly, else handed to it while the caller waits; on the general
// data-parallel pool when the query pool could not be made). At every position that is a
// multiple of 4096 (0 included) a worker checks `interrupt`. The first failure of a check or
// a step stops every worker at its next position; the result is one of the failures' texts
// ("parallel region failed" when a worker stopped without one).
[[nodiscard]] std::expected<void, std::string> run_parallel_row_loop(std::size_t count,
                                                                   const InterruptContext& interrupt,
                                                                   const PositionStep& step);

// The row loop of a projection: below kParallelProjectionRows positions, `step` runs on each in
// order on the calling thread, without interrupt checks, and the first failure ends it; from
// there on, run_parallel_row_loop.
[[nodiscard]] std::expected<void, std::string> run_row_loop(std::size_t count, const InterruptContext& interrupt,
                                                          const PositionStep& step);

// The output rows of groups 0 .. groups - 1, in group order, computed as run_parallel_row_loop
// runs its positions; the first failure instead of rows.
[[nodiscard]] std::expected<std::vector<ResultRow>, std::string> run_parallel_group_loop(
    std::size_t groups, const InterruptContext& interrupt, const GroupRowStep& group_row);

// The direction and null placement of each fused sort key, in order.
std::vector<SortKeySpec> fused_sort_specs(std::span<const ast::FusedSortKey> sort_keys);
// Per item of `items` items, the first sort key that names it: its value is the item's,
// computed once.
std::vector<std::optional<std::size_t>> keys_naming_items(std::size_t items,
                                                          std::span<const ast::FusedSortKey> sort_keys);

// The plain projection of `clause` (never lazy, no retained names), except that an item
// passing on a variable under its own name adds no projected value to a row that binds the
// variable as a node or relationship and holds no projected value of it: later clauses read
// the binding. Fails with the first evaluation error.
[[nodiscard]] std::expected<ResultSet, std::string> project_leaving_bindings(const CypherExecutor& executor,
                                                                           const ast::ReturnClause& clause,
                                                                           ResultSet input);

// The column name of each item (its alias, else its Cypher text), in item order.
std::vector<std::string> item_column_names(std::span<const ast::ReturnItem> items);

// The projected value of `row` under `columns[column]`; null when the row has none. A
// projection binds its columns in column order, so the entry at the same position is tried
// first.
const datatypes::Value* column_value(const ResultRow& row, std::span<const std::string> columns, std::size_t column);

// DISTINCT: keeps the first row of each key, in order. A row's key is its projected value under
// each of `columns`, Null where it has none, compared with value equality (Int64 1 and Float64
// 1.0 differ, NaN equals NaN); its other bindings and values play no part.
void keep_distinct_rows(std::vector<ResultRow>& rows, std::span<const std::string> columns);

// keep_distinct_rows in two steps, so that a parallel loop can hash the keys: hash() on any
// thread, then keep_first() on one. Borrows `columns`; each object draws its own hash key.
class DistinctKeys {
 public:
  explicit DistinctKeys(std::span<const std::string> columns) : columns_(columns) {}
  // The hash of `row`'s key.
  std::size_t hash(const ResultRow& row) const;
  // Keeps the first row of each key, in order; `hashes[i]` is hash(rows[i]).
  void keep_first(std::vector<ResultRow>& rows, std::span<const std::size_t> hashes) const;

 private:
  std::span<const std::string> columns_;
  ValueKeyHash hash_;
};

}  // namespace ombrel::graph::languages::cypher::executor
