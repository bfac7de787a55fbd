/*
 * Trims the bindings of already projected rows to the names a projection hands on unchanged;
 * projected values stay untouched, and a * among the items turns the trimming off.
 */
#include "ombrel/graph/languages/cypher/executor/return_clause/variable_scope.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"

namespace ombrel::graph::languages::cypher::executor::return_clause {
namespace {

using Expr = ast::Expression;

// For WITH a, b AS c, d.x AS d the result is just a: b changes its name, and d.x is no bare
// variable although its column is called d.
std::vector<std::string> passed_on_variables(std::span<const ast::ReturnItem> items) {
  std::vector<std::string> names;
  for (const ast::ReturnItem& item : items) {
    const auto* variable = std::get_if<Expr::Variable>(&item.expression.kind);
    if (variable != nullptr && return_item_column_name(item) == variable->name) names.push_back(variable->name);
  }
  return names;
}

template <class T>
void keep_named(Bindings<T>& bindings, std::span<const std::string> names) {
  std::erase_if(bindings.entries,
                [&](const auto& entry) { return std::ranges::find(names, entry.first) == names.end(); });
}

}  // namespace

bool holds_star(std::span<const ast::ReturnItem> items) {
  return std::ranges::any_of(items, [](const ast::ReturnItem& item) {
    return std::holds_alternative<Expr::Star>(item.expression.kind);
  });
}

void end_unprojected_scope(std::span<const ast::ReturnItem> items, std::vector<ResultRow>& rows) {
  // A * contributes no name to the kept list, so without this return every binding would be
  // erased.
  if (holds_star(items)) return;
  const std::vector<std::string> kept = passed_on_variables(items);
  for (ResultRow& row : rows) {
    keep_named(row.nodes, kept);
    keep_named(row.relationships, kept);
    keep_named(row.paths, kept);
  }
}

}  // namespace ombrel::graph::languages::cypher::executor::return_clause
