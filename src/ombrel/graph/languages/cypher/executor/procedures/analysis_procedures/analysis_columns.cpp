/*
 * Maps a procedure's fixed columns to the names its YIELD items ask for, and writes row values
 * under those names. The name list is positional, with an empty slot for each unyielded column, so
 * a procedure can bind every column by index and leave the skipping to the binding step.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/analysis_columns.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/helpers.hpp"

namespace ombrel::graph::languages::cypher::executor::analysis_procedures {

ColumnNames column_names(std::span<const ast::YieldItem> yield_items, std::span<const std::string_view> columns) {
  ColumnNames names;
  names.reserve(columns.size());
  for (const std::string_view column : columns) names.push_back(yield_alias(yield_items, column));
  return names;
}

std::expected<ColumnNames, std::string> require_some_column(std::span<const ast::YieldItem> yield_items,
                                                            std::string_view procedure,
                                                            std::span<const std::string_view> columns) {
  // The names borrow from yield_items, so those must outlive the returned list.
  ColumnNames names = column_names(yield_items, columns);
  if (std::ranges::any_of(names, [](const auto& name) { return name.has_value(); })) return names;
  std::string listed;
  for (const std::string_view column : columns) {
    // The separator goes before every column but the first, so two columns a and b are listed as
    // 'a', 'b'.
    if (!listed.empty()) listed += ", ";
    listed += fmt::format("'{}'", column);
  }
  return std::unexpected(fmt::format("CALL {}: must YIELD at least one of {}.", procedure, listed));
}

void bind_value(ResultRow& row, const std::optional<std::string_view>& name, datatypes::Value value) {
  // The value is moved only when the column is yielded; otherwise it is dropped with the
  // parameter.
  if (name) row.projected.insert(*name, std::move(value));
}

}  // namespace ombrel::graph::languages::cypher::executor::analysis_procedures
