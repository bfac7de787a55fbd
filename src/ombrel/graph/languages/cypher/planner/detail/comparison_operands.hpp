#pragma once
#include <optional>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// Reading the operands of a comparison the pushdown passes move into patterns.
namespace ombrel::graph::languages::cypher::planner::detail {

// The value of a literal, or of a parameter present in `params`; none for anything else.
std::optional<datatypes::Value> literal_or_param(const ast::Expression& expr, const QueryParams& params);

// The operator with its operands swapped: < and > trade places, as do <= and >=; the others
// stay.
ast::ComparisonOp mirrored(ast::ComparisonOp op);

}  // namespace ombrel::graph::languages::cypher::planner::detail
