#pragma once
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check::detail {

// What an aggregating RETURN leaves for an ORDER BY after it.
struct AggregateOrderScope {
  NameSet usable;                      // names the ORDER BY may still read
  std::vector<std::string> projected;  // plain output names, in item order
  std::map<std::string, std::optional<std::string>> aggregates;  // aggregate text → its alias
};

// Whether the item is the `*` of RETURN * or WITH *.
inline bool is_star_item(const ast::ReturnItem& item) {
  return std::holds_alternative<ast::Expression::Star>(item.expression.kind);
}

// The scope of a RETURN with an aggregate item and no `*` item; none for any other RETURN.
std::optional<AggregateOrderScope> aggregate_order_scope(const ast::ReturnClause& ret);

// The first ORDER BY item that the grouping leaves nothing to sort on, as an UndefinedVariable
// error naming the alias, the missing aggregate or the variable.
[[nodiscard]] std::expected<void, datatypes::OmError> check_order_after_aggregate(
    const ast::OrderByClause& order, const AggregateOrderScope& scope);

}  // namespace ombrel::graph::languages::cypher::planner::schema_check::detail
