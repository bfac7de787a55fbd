#pragma once
#include <string>

#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"

namespace ombrel::graph::languages::cypher::executor {

// One line of Cypher-like text for an expression: literals without quotes, large constructs
// (CASE, subqueries, most predicates, filters) as fixed placeholders. The column name of an
// item without AS and the key of grouping values. Never fails.
std::string expression_to_string(const ast::Expression& expr);

// The result column name of a RETURN or WITH item: its alias, else expression_to_string.
std::string return_item_column_name(const ast::ReturnItem& item);

}  // namespace ombrel::graph::languages::cypher::executor
