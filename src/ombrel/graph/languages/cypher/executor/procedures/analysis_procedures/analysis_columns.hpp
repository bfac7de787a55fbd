#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

// How the code-graph procedures name their columns and fill their rows.
namespace ombrel::graph::languages::cypher::executor::analysis_procedures {

// A code-graph procedure's result: all its rows, or the one message that ended it.
using AnalysisRows = std::expected<std::vector<ResultRow>, std::string>;

// The output name of each of `columns` (yield_alias; none for an unyielded one), in column
// order, borrowed from `yield_items`.
using ColumnNames = std::vector<std::optional<std::string_view>>;
ColumnNames column_names(std::span<const ast::YieldItem> yield_items, std::span<const std::string_view> columns);

// column_names, failing with "CALL {procedure}: must YIELD at least one of 'a', 'b'." (the
// columns in order) when none of them is yielded.
[[nodiscard]] std::expected<ColumnNames, std::string> require_some_column(std::span<const ast::YieldItem> yield_items,
                                                                          std::string_view procedure,
                                                                          std::span<const std::string_view> columns);

// Writes `value` into the row's projected values under `name`; nothing for an unyielded column.
void bind_value(ResultRow& row, const std::optional<std::string_view>& name, datatypes::Value value);

}  // namespace ombrel::graph::languages::cypher::executor::analysis_procedures
