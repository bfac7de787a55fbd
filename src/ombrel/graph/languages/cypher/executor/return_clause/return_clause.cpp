// RETURN and WITH: RETURN * expansion, the choice among window projection, grouped
// aggregation and plain projection, HAVING, plain projection itself, and the row and group
// loops.
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/parallel/query_pool.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using Expr = ast::Expression;

constexpr std::size_t kCheckStride = 4096;
constexpr std::size_t kMemoryStride = 256;
constexpr std::size_t kChunksPerWorker = 4;

// Runs chunk(0) .. chunk(chunks - 1) on the query pool, or on the general data-parallel pool
// when the query pool could not be made.
void run_on_query_pool(std::size_t chunks, const std::function<void(std::size_t)>& chunk) {
  if (core::parallel::QueryPool* pool = core::parallel::pool()) {
    core::parallel::run_chunks(pool, chunks, chunk);
  } else {
    core::parallel::run_chunks_on_callers_pool(chunks, chunk);
  }
}

std::size_t worker_count() {
  const core::parallel::QueryPool* pool = core::parallel::pool();
  return pool != nullptr ? pool->worker_count() : core::parallel::current_worker_count();
}

// Rewrites a row's projected values to the folded items' values, then the retained values.
// An item marked in `left_to_binding` adds no value to a row whose node or relationship binding
// of its column's name stands for it.
struct RowProjector {
  const CypherExecutor& executor;
  std::span<const Expr> items;
  std::span<const std::string> columns;
  std::span<const std::string> retain;
  std::span<const std::uint8_t> left_to_binding;  // empty: every item is projected

  Outcome<void> project(ResultRow& row) const {
    auto projected = Bindings<Value>::with_capacity(items.size() + retain.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!left_to_binding.empty() && left_to_binding[i] != 0 && binding_stands_for(row, columns[i])) continue;
      auto value = executor.evaluate_expression(items[i], row);
      if (!value.has_value()) return std::unexpected(std::move(value.error()));
      projected.insert(columns[i], std::move(*value));
    }
    if (!row.projected.entries.empty()) {
      for (const std::string& name : retain) {
        if (projected.get(name) != nullptr) continue;
        if (const Value* held = row.projected.get(name)) projected.insert(name, *held);
      }
    }
    row.projected = std::move(projected);
    return {};
  }

  // A variable the row binds as a node or relationship and holds no value of evaluates to what
  // the binding reads from the graph, whenever it is read.
  static bool binding_stands_for(const ResultRow& row, std::string_view name) {
    return row.projected.get(name) == nullptr &&
           (row.nodes.get(name) != nullptr || row.relationships.get(name) != nullptr);
  }
};

// Marks the items that pass a variable on under its own name.
std::vector<std::uint8_t> passed_on_items(std::span<const ast::ReturnItem> items) {
  std::vector<std::uint8_t> marks;
  marks.reserve(items.size());
  for (const ast::ReturnItem& item : items) {
    const auto* variable = std::get_if<Expr::Variable>(&item.expression.kind);
    marks.push_back(variable != nullptr && return_item_column_name(item) == variable->name ? 1 : 0);
  }
  return marks;
}

// Plain projection, eagerly: the folded items on every row, then DISTINCT.
Outcome<ResultSet> project_rows(const CypherExecutor& executor, const ast::ReturnClause& clause, ResultSet input,
                                std::span<const std::string> retain, std::span<const std::uint8_t> left_to_binding) {
  std::vector<std::string> columns = item_column_names(clause.items);
  std::vector<Expr> folded;
  folded.reserve(clause.items.size());
  for (const ast::ReturnItem& item : clause.items) folded.push_back(executor.fold_constants_expr(item.expression));
  const RowProjector projector{executor, folded, columns, retain, left_to_binding};
  std::vector<ResultRow>& rows = input.rows;
  // DISTINCT's keys are hashed by the loop's workers, right after each row is projected.
  std::optional<DistinctKeys> distinct;
  std::vector<std::size_t> hashes;
  if (clause.distinct) {
    distinct.emplace(columns);
    hashes.resize(rows.size());
  }
  auto done = run_row_loop(rows.size(), executor.interrupt_context(), [&](std::size_t i) -> Outcome<void> {
    // The values a projection makes (a node's whole property map) are weighed as they grow.
    if (i % kMemoryStride == 0) {
      if (auto within = executor.budget->memory().check("RETURN"); !within) return within;
    }
    if (auto projected = projector.project(rows[i]); !projected) return projected;
    if (distinct) hashes[i] = distinct->hash(rows[i]);
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  if (distinct) {
    // The set of kept keys is charged before it is made.
    const std::uint64_t keys = rows.size() * (columns.size() * sizeof(Value) + sizeof(std::size_t));
    if (auto room = executor.budget->hold_bytes(keys, "DISTINCT"); !room) return std::unexpected(std::move(room.error()));
    distinct->keep_first(rows, hashes);
  }
  input.columns = std::move(columns);
  return input;
}

ast::ReturnItem variable_item(const std::string& name) {
  return ast::ReturnItem{Expr{Expr::Variable{name}}, name};
}

// The clause with its lone unaliased * replaced by the first row's names: projected values,
// then node variables not among them, then relationship variables; paths are not listed.
// Nothing when the clause is not such a RETURN * or there is no row.
std::optional<ast::ReturnClause> expanded_star(const ast::ReturnClause& clause, const ResultSet& input) {
  if (clause.items.size() != 1 || clause.items.front().alias.has_value() || input.rows.empty()) return std::nullopt;
  if (!std::holds_alternative<Expr::Star>(clause.items.front().expression.kind)) return std::nullopt;
  const ResultRow& first = input.rows.front();
  ast::ReturnClause expanded{.items = {},
                             .distinct = clause.distinct,
                             .having = clause.having,
                             .lazy_eligible = clause.lazy_eligible,
                             .group_limit_hint = clause.group_limit_hint};
  for (const auto& entry : first.projected.entries) expanded.items.push_back(variable_item(entry.first));
  for (const auto& entry : first.nodes.entries) {
    if (first.projected.get(entry.first) == nullptr) expanded.items.push_back(variable_item(entry.first));
  }
  for (const auto& entry : first.relationships.entries) expanded.items.push_back(variable_item(entry.first));
  return expanded;
}

bool has_window_item(std::span<const ast::ReturnItem> items) {
  return std::ranges::any_of(items, [](const ast::ReturnItem& item) {
    return std::holds_alternative<Expr::WindowFunction>(item.expression.kind);
  });
}

bool has_aggregate_item(std::span<const ast::ReturnItem> items) {
  return std::ranges::any_of(items,
                             [](const ast::ReturnItem& item) { return ast::is_aggregate_expression(item.expression); });
}

// A window anywhere at the top of an item wins over an aggregate anywhere inside one.
Outcome<ResultSet> project_by_kind(const CypherExecutor& executor, const ast::ReturnClause& clause, ResultSet input,
                                   std::span<const std::string> retain) {
  if (has_window_item(clause.items)) return executor.execute_return_with_windows(clause, std::move(input));
  if (has_aggregate_item(clause.items)) return executor.execute_return_with_aggregation(clause, std::move(input));
  return executor.execute_return_projection(clause, std::move(input), retain);
}

}  // namespace

std::expected<void, std::string> run_parallel_row_loop(std::size_t count, const InterruptContext& interrupt,
                                                       const PositionStep& step) {
  if (count == 0) return {};
  const std::size_t chunks = std::max<std::size_t>(1, std::min(count, kChunksPerWorker * worker_count()));
  core::parallel::ParallelInterrupt<RegionInterruptCheck> region(RegionInterruptCheck{interrupt});
  run_on_query_pool(chunks, [&](std::size_t chunk) {
    const std::size_t end = count * (chunk + 1) / chunks;
    for (std::size_t i = count * chunk / chunks; i < end; ++i) {
      if (region.stopped()) return;
      if (i % kCheckStride == 0) {
        if (auto failure = region.check()) {
          region.fail(std::move(*failure));
          return;
        }
      }
      if (auto done = step(i); !done) {
        region.fail(std::move(done.error()));
        return;
      }
    }
  });
  if (region.stopped()) return std::unexpected(region.recorded());
  return {};
}

std::expected<void, std::string> run_row_loop(std::size_t count, const InterruptContext& interrupt,
                                              const PositionStep& step) {
  if (count >= kParallelProjectionRows) return run_parallel_row_loop(count, interrupt, step);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto done = step(i); !done) return done;
  }
  return {};
}

std::expected<std::vector<ResultRow>, std::string> run_parallel_group_loop(std::size_t groups,
                                                                          const InterruptContext& interrupt,
                                                                          const GroupRowStep& group_row) {
  std::vector<ResultRow> rows(groups);
  auto done = run_parallel_row_loop(groups, interrupt, [&](std::size_t group) -> std::expected<void, std::string> {
    auto row = group_row(group);
    if (!row.has_value()) return std::unexpected(std::move(row.error()));
    rows[group] = std::move(*row);
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return rows;
}

std::vector<std::string> item_column_names(std::span<const ast::ReturnItem> items) {
  std::vector<std::string> columns;
  columns.reserve(items.size());
  for (const ast::ReturnItem& item : items) columns.push_back(return_item_column_name(item));
  return columns;
}

Outcome<ResultSet> CypherExecutor::execute_return_retaining(const ast::ReturnClause& clause, ResultSet input,
                                                            std::span<const std::string> retain) const {
  const std::optional<ast::ReturnClause> expanded = expanded_star(clause, input);
  const ast::ReturnClause& effective = expanded ? *expanded : clause;
  Outcome<ResultSet> result = project_by_kind(*this, effective, std::move(input), retain);
  if (!result || !effective.having) return result;
  augment_rows_with_aggregate_keys(result->rows, effective.items);
  return execute_where(*effective.having, std::move(*result));
}

Outcome<ResultSet> CypherExecutor::execute_return_projection(const ast::ReturnClause& clause, ResultSet input,
                                                             std::span<const std::string> retain) const {
  if (clause.lazy_eligible && !clause.distinct && !clause.having) {
    input.columns = item_column_names(clause.items);
    input.lazy_return = clause.items;
    return input;
  }
  return project_rows(*this, clause, std::move(input), retain, {});
}

Outcome<ResultSet> project_leaving_bindings(const CypherExecutor& executor, const ast::ReturnClause& clause,
                                            ResultSet input) {
  const std::vector<std::uint8_t> passed_on = passed_on_items(clause.items);
  return project_rows(executor, clause, std::move(input), {}, passed_on);
}

}  // namespace ombrel::graph::languages::cypher::executor
