#pragma once
#include "ombrel/graph/languages/cypher/ast/expression.hpp"

namespace ombrel::graph::languages::cypher::executor {

// True when the value of `expr` cannot depend on the row: literals and parameters, and
// arithmetic, negation, list literals and calls built only from them. Aggregates and rand(),
// random() and randomuuid() are never row-independent; neither is any other form.
bool is_row_independent(const ast::Expression& expr);

}  // namespace ombrel::graph::languages::cypher::executor
