#include "ombrel/graph/languages/cypher/executor/match_clause/columnar_partition.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {

namespace {

using storage::column_store::FixedCells;
using storage::column_store::TypedColumn;

constexpr std::size_t kBlock = 4096;

// Where one compiled property read finds its cells: a column of the store, or none when the
// type's schema has no such key (every row reads Null).
struct ColumnRead {
  const TypedColumn* column = nullptr;
};

// The cells of `column` when it holds numbers of `T` in arrays; null for any other kind.
template <class T>
const FixedCells<T>* fixed_cells(const ColumnRead& read) {
  return read.column == nullptr ? nullptr : std::get_if<FixedCells<T>>(&read.column->cells());
}

// The shape the columnar road folds, or none.
struct ColumnarPlan {
  std::vector<std::optional<ColumnRead>> arguments;  // one per aggregate; none: a row count
  std::optional<ColumnRead> null_test;               // the predicate's property
  bool want_null = true;                             // IS NULL (else IS NOT NULL)
};

std::optional<std::uint32_t> prop_slot(const ScanExpr& expr) {
  const auto* prop = std::get_if<scan_expr::Prop>(&expr.kind);
  return prop != nullptr ? std::optional(prop->slot) : std::nullopt;
}

// The column of a plain stored property on the bound type; none for any other route.
std::optional<ColumnRead> column_read(const ScanRuntime& runtime, const storage::ColumnStore& store,
                                      std::uint32_t slot) {
  const PropRoute& route = runtime.route(slot);
  if (route.kind != PropRoute::Kind::Stored) return std::nullopt;
  if (!route.slot) return ColumnRead{};
  const TypedColumn* column = store.column(*route.slot);
  if (column == nullptr) return std::nullopt;
  return ColumnRead{column};
}

// A store whose cells all sit in its own columns: no mapped base, no overflow, no null
// overrides, so a row's value is its column cell or Null.
bool self_contained(const storage::ColumnStore& store) {
  return store.base() == nullptr && !store.has_overflow() && !store.has_null_overrides();
}

std::optional<ColumnarPlan> plan_columns(const ScanInputs& inputs, const ScanRuntime& runtime,
                                         const storage::ColumnStore& store) {
  if (!inputs.keys.empty() || !self_contained(store)) return std::nullopt;
  ColumnarPlan plan;
  for (std::size_t k = 0; k < inputs.arguments.size(); ++k) {
    if (inputs.distinct[k]) return std::nullopt;
    if (!inputs.arguments[k]) {
      plan.arguments.emplace_back();
      continue;
    }
    const auto slot = prop_slot(*inputs.arguments[k]);
    if (!slot) return std::nullopt;
    auto read = column_read(runtime, store, *slot);
    if (!read) return std::nullopt;
    if (read->column != nullptr && fixed_cells<double>(*read) == nullptr && fixed_cells<std::int64_t>(*read) == nullptr) {
      return std::nullopt;
    }
    plan.arguments.emplace_back(*read);
  }
  if (inputs.predicate == nullptr) return plan;
  const ScanExpr* operand = nullptr;
  if (const auto* test = std::get_if<scan_pred::IsNull>(&inputs.predicate->kind)) {
    operand = &test->operand;
  } else if (const auto* test = std::get_if<scan_pred::IsNotNull>(&inputs.predicate->kind)) {
    operand = &test->operand;
    plan.want_null = false;
  } else {
    return std::nullopt;
  }
  const auto slot = prop_slot(*operand);
  if (!slot) return std::nullopt;
  plan.null_test = column_read(runtime, store, *slot);
  if (!plan.null_test) return std::nullopt;
  return plan;
}

// The store rows of `chunk` (all of `type`), checking the interrupt as the row scan does;
// none when some candidate is no columnar row of that type.
std::optional<std::expected<std::vector<std::uint32_t>, std::string>> gather_rows(
    const dir_graph::DirGraph& graph, std::span<const std::uint32_t> chunk, storage::InternedKey type,
    const storage::ColumnStore& store, ScanInterrupt& stop) {
  std::vector<std::uint32_t> rows;
  rows.reserve(chunk.size());
  for (std::size_t position = 0; position < chunk.size(); ++position) {
    if (auto reason = scan_stop_reason(stop, position)) return std::unexpected(std::move(*reason));
    const dir_graph::NodeData* record = graph.backend.node_weight(chunk[position]);
    if (record == nullptr || !(record->node_type == type)) return std::nullopt;
    const auto row = record->properties.columnar_row();
    if (!row || *row >= store.row_count() || store.is_removed(*row)) return std::nullopt;
    rows.push_back(*row);
  }
  return rows;
}

// The rows whose null test passes, with the candidates they belong to, in order.
void keep_null_tested(const ColumnRead& read, bool want_null, std::vector<std::uint32_t>& rows,
                      std::vector<std::uint32_t>& nodes) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool is_null = read.column == nullptr || !read.column->has_value(rows[i]);
    if (is_null != want_null) continue;
    rows[kept] = rows[i];
    nodes[kept] = nodes[i];
    ++kept;
  }
  rows.resize(kept);
  nodes.resize(kept);
}

template <class T>
bool cell_present(const FixedCells<T>& cells, const TypedColumn& column, std::uint32_t row) {
  return row < cells.nulls.len() && (!column.may_hold_nulls() || cells.nulls.get(row) == 0);
}

// Folds one argument's cells of `rows` into slot `k`.
void fold_argument(const std::optional<ColumnRead>& read, std::span<const std::uint32_t> rows, std::size_t k,
                   InlineAccumulators& group) {
  if (!read) {
    group.absorb_rows(k, rows.size());
    return;
  }
  if (const auto* cells = fixed_cells<double>(*read)) {
    const std::span<const double> data = cells->data.as_slice();
    for (const std::uint32_t row : rows) {
      if (cell_present(*cells, *read->column, row)) group.absorb_float64(k, data[row]);
    }
  } else if (const auto* cells = fixed_cells<std::int64_t>(*read)) {
    const std::span<const std::int64_t> data = cells->data.as_slice();
    for (const std::uint32_t row : rows) {
      if (cell_present(*cells, *read->column, row)) group.absorb_int64(k, data[row]);
    }
  }
}

}  // namespace

std::optional<std::expected<ScanPartial, std::string>> columnar_partition(std::span<const std::uint32_t> chunk,
                                                                          const ScanInputs& inputs,
                                                                          ScanInterrupt& stop) {
  if (chunk.empty() || !inputs.uses_slots) return std::nullopt;
  const dir_graph::DirGraph& graph = inputs.executor.graph;
  ScanRuntime runtime(std::vector<std::string>(inputs.slot_names.begin(), inputs.slot_names.end()));
  const auto view = runtime.bind(graph, chunk.front());
  if (!view || view->store() == nullptr) return std::nullopt;
  const storage::ColumnStore& store = *view->store();
  const auto plan = plan_columns(inputs, runtime, store);
  if (!plan) return std::nullopt;
  auto rows = gather_rows(graph, chunk, graph.backend.node_weight(chunk.front())->node_type, store, stop);
  if (!rows) return std::nullopt;
  if (!*rows) return std::unexpected(std::move(rows->error()));
  std::vector<std::uint32_t> nodes(chunk.begin(), chunk.end());
  if (plan->null_test) keep_null_tested(*plan->null_test, plan->want_null, **rows, nodes);
  ScanPartial partial;
  if (nodes.empty()) return partial;
  InlineAccumulators& group = partial.group_for({}, nodes.front(), inputs);
  const std::span<const std::uint32_t> all(**rows);
  for (std::size_t begin = 0; begin < all.size(); begin += kBlock) {
    if (auto reason = scan_stop_reason(stop, begin)) return std::unexpected(std::move(*reason));
    const auto block = all.subspan(begin, std::min(kBlock, all.size() - begin));
    for (std::size_t k = 0; k < plan->arguments.size(); ++k) fold_argument(plan->arguments[k], block, k, group);
  }
  return partial;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
