/*
 * Finds the name under which a procedure's node column is yielded, and builds the one-node rows
 * that can carry that name.
 */
#include "ombrel/graph/languages/cypher/executor/rule_procedures/rule_rows.hpp"

#include <fmt/format.h>

#include "common/text/debug_text.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

std::expected<std::string_view, std::string> require_node_yield(std::span<const ast::YieldItem> yield_items,
                                                                std::string_view procedure, std::string_view column) {
  for (const ast::YieldItem& item : yield_items) {
    // The match is on the column name, so an alias equal to `column` does not count.
    if (item.name == column) return item.alias ? std::string_view(*item.alias) : std::string_view(item.name);
  }
  std::string yielded = "[";
  for (const ast::YieldItem& item : yield_items) {
    // The text is longer than its bracket once a name is in, so the first name gets no comma; no
    // items at all give "[]".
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

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
