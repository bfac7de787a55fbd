#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

// How the rule procedures name their output columns and build their rows.
namespace ombrel::graph::languages::cypher::executor::rule_procedures {

// A rule procedure's result: all its rows, or the one message that ended it.
using RuleRows = std::expected<std::vector<ResultRow>, std::string>;

// The output name of `column`: the alias, else the column name, of the first YIELD item whose
// column name is exactly `column`; borrowed from `yield_items`. Fails with "CALL {procedure}:
// must YIELD '{column}'. Got [...]." listing the items' column names in query order.
[[nodiscard]] std::expected<std::string_view, std::string> require_node_yield(
    std::span<const ast::YieldItem> yield_items, std::string_view procedure, std::string_view column);

// A row whose only binding is `node` under `name` in its node bindings.
ResultRow make_node_row(std::string_view name, std::uint32_t node);

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
