#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"
#include "ombrel/graph/storage/type_index_store.hpp"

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

// Whether one node breaks a rule, or the stop text that ends the walk.
using NodeTest = std::function<std::expected<bool, std::string>(std::uint32_t node)>;
// The nodes of `nodes`, in index order, that `violates` picks: one make_node_row row each under
// `name`. Every node visited counts in `guard`, which also checks the rows as they grow and at
// the end; the first stop or failure of `violates` is the result.
[[nodiscard]] RuleRows node_rows(const storage::TypeNodesRef& nodes, std::string_view name, RuleGuard& guard,
                                 const NodeTest& violates);

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
