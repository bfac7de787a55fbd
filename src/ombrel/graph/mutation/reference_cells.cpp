/*
 * Swaps the node references in a load's table for the titles of the nodes they name. Both entry
 * points look at the column type first, then hand whole cells to a resolver built over the
 * storage. When the resolver gives no value, the cell or id stays as it was.
 */
#include "ombrel/graph/mutation/reference_cells.hpp"

#include <variant>

#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::ColumnType;
using datatypes::PropMap;
using datatypes::Value;
using storage::backend::Resolver;

// Decides by the column type alone, so a scalar column costs no pass over its cells.
bool may_hold_references(ColumnType type) { return type == ColumnType::List || type == ColumnType::Map; }

// Wraps each cell as one list value, so that the resolver sees the whole cell, and unpacks the
// answer into the cell's own vector. Absent cells stay absent.
void resolve_cells(Resolver& resolver, std::vector<std::optional<std::vector<Value>>>& cells) {
  for (auto& cell : cells) {
    if (!cell.has_value()) continue;
    if (auto resolved = resolver.value(Value::list(*cell))) {
      const auto items = resolved->as_list();
      cell = std::vector<Value>(items.begin(), items.end());
    }
  }
}

void resolve_cells(Resolver& resolver, std::vector<std::optional<PropMap>>& cells) {
  for (auto& cell : cells) {
    if (!cell.has_value()) continue;
    if (auto resolved = resolver.value(Value::map(*cell))) cell = resolved->as_map();
  }
}

}  // namespace

void resolve_reference_cells(const storage::backend::GraphBackend& storage, datatypes::DataFrame& table,
                             std::size_t id_column) {
  Resolver resolver(storage);
  for (std::size_t position = 0; position < table.columns.size(); ++position) {
    auto& column = table.columns[position];
    // The id column keeps its references: resolved_id_titles reads those cells and resolves them
    // into a separate vector.
    if (position == id_column || !may_hold_references(column.column_type)) continue;
    if (auto* lists = std::get_if<std::vector<std::optional<std::vector<Value>>>>(&column.data)) resolve_cells(resolver, *lists);
    if (auto* maps = std::get_if<std::vector<std::optional<PropMap>>>(&column.data)) resolve_cells(resolver, *maps);
  }
}

std::optional<std::vector<Value>> resolved_id_titles(const storage::backend::GraphBackend& storage,
                                                     const datatypes::DataFrame& table, std::size_t id_column,
                                                     std::size_t rows) {
  const auto& column = table.columns[id_column];
  if (!may_hold_references(column.column_type)) return std::nullopt;
  Resolver resolver(storage);
  std::vector<Value> titles;
  titles.reserve(rows);
  // Every row pushes exactly one title, even without an id, so an index into the result is the row
  // number.
  for (std::size_t row = 0; row < rows; ++row) {
    Value id = column.get_value(row).value_or(Value::null());
    auto resolved = resolver.value(id);
    titles.push_back(resolved.has_value() ? std::move(*resolved) : std::move(id));
  }
  return titles;
}

}  // namespace ombrel::graph::mutation
