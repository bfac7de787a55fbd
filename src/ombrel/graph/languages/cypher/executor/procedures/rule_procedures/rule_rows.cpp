/*
 * Resolves YIELD names and turns the nodes that a test picks into rows. Runners first get the
 * output name from require_node_yield, then pass it to node_rows, which ticks the guard, runs the
 * test and appends a row, in that order, for each node.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_rows.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/text/debug_text.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

std::expected<std::string_view, std::string> require_node_yield(std::span<const ast::YieldItem> yield_items,
                                                                std::string_view procedure, std::string_view column) {
  for (const ast::YieldItem& item : yield_items) {
    // The view points into the item, so the loop must bind by reference; a view into a copy would
    // dangle.
    if (item.name == column) return item.alias ? std::string_view(*item.alias) : std::string_view(item.name);
  }
  std::string yielded = "[";
  for (const ast::YieldItem& item : yield_items) {
    if (yielded.size() > 1) yielded += ", ";
    yielded += common::text::debug_quoted(item.name);
  }
  yielded += "]";
  return std::unexpected(fmt::format("CALL {}: must YIELD '{}'. Got {}.", procedure, column, yielded));
}

ResultRow make_node_row(std::string_view name, std::uint32_t node) {
  ResultRow row;
  row.nodes.insert(name, node);
  return row;
}

RuleRows node_rows(const storage::TypeNodesRef& nodes, std::string_view name, RuleGuard& guard,
                   const NodeTest& violates) {
  std::vector<ResultRow> rows;
  for (const std::uint32_t node : nodes) {
    if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
    const std::expected<bool, std::string> found = violates(node);
    if (!found) return std::unexpected(found.error());
    if (!*found) continue;
    if (auto kept = guard.append(rows, make_node_row(name, node)); !kept) return std::unexpected(kept.error());
  }
  // Covers the rows since the last multiple of 4096: a result of 5000 rows is checked at 4096 and
  // again here.
  if (auto kept = guard.rows(rows.size()); !kept) return std::unexpected(kept.error());
  return rows;
}

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
