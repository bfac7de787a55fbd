// A far grouping whose collected lists an UNWIND takes apart again for the next grouping: the
// lists go to that grouping as the values of its input rows, and those rows hold the WITH's
// keys alone, the group node as a binding rather than as a built node value.
#include "ombrel/graph/languages/cypher/executor/match_clause/far_group_unwind.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/variable_scope.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/with_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/unwind.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

using Expr = ast::Expression;

// The column of the WITH's one aggregating item, which the UNWIND must take whole, and the
// names the WITH's rows give; none when a key renames a node or the alias is one of them.
struct WithShape {
  std::string list;
  std::vector<std::string> columns;
};

std::optional<WithShape> judge_with(const ast::WithClause& with, const ast::UnwindClause& unwind) {
  if (with.distinct || with.where_clause || with.group_limit_hint || return_clause::holds_star(with.items)) {
    return std::nullopt;
  }
  WithShape shape;
  for (const ast::ReturnItem& item : with.items) {
    std::string column = return_item_column_name(item);
    const auto* variable = std::get_if<Expr::Variable>(&item.expression.kind);
    if (ast::is_aggregate_expression(item.expression)) {
      shape.list = column;
    } else if (variable != nullptr && variable->name != column) {
      return std::nullopt;
    }
    shape.columns.push_back(std::move(column));
  }
  const auto* source = std::get_if<Expr::Variable>(&unwind.expression.kind);
  if (source == nullptr || source->name != shape.list || std::ranges::count(shape.columns, unwind.alias) != 0) {
    return std::nullopt;
  }
  return shape;
}

bool reads_name(const ast::ReturnClause& projection, const std::string& name) {
  planner::NameSet read;
  for (const ast::ReturnItem& item : projection.items) planner::collect_expression_refs(item.expression, read);
  return read.contains(name);
}

// The UNWIND's input: per group with values a row of the WITH's keys, a key that is the group
// node bound as that node, and the group's values.
UnwoundInput unwound_input(const ast::WithClause& with, FarGroupLists lists) {
  UnwoundInput input;
  for (std::size_t f = 0; f < lists.values.size(); ++f) {
    if (lists.values[f].empty()) continue;
    ResultRow& row = input.rows.emplace_back();
    std::size_t k = 0;
    for (const ast::ReturnItem& item : with.items) {
      if (ast::is_aggregate_expression(item.expression)) continue;
      datatypes::Value& part = lists.keys[f][k++];
      if (std::holds_alternative<Expr::Variable>(item.expression.kind)) {
        row.nodes.insert(return_item_column_name(item), part.as_node_ref());
      } else {
        row.projected.insert(return_item_column_name(item), std::move(part));
      }
    }
    input.unwound += lists.values[f].size();
    input.values.push_back(std::move(lists.values[f]));
  }
  return input;
}

}  // namespace

std::expected<std::optional<ResultSet>, std::string> far_group_unwound_aggregation(
    const CypherExecutor& executor, const ast::MatchClause& match, const ast::WithClause& with,
    const ast::UnwindClause& unwind, const ast::ReturnClause& projection, const PairPass* between) {
  const std::optional<WithShape> shape = judge_with(with, unwind);
  if (!shape || reads_name(projection, shape->list)) return std::nullopt;
  auto lists = far_group_lists(executor, match, return_clause::with_projection(with), between);
  if (!lists) return std::unexpected(std::move(lists.error()));
  if (!*lists) return std::nullopt;
  auto grouped = executor.execute_unwound_groups(unwind.alias, projection, unwound_input(with, std::move(**lists)));
  if (!grouped) return std::unexpected(std::move(grouped.error()));
  return std::move(*grouped);
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
