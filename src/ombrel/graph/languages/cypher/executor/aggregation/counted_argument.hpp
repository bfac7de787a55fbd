#pragma once
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor::aggregation {

// What count(arg) tests for Null on `row`: a non-null stand-in for a variable the row binds as
// a node, relationship or path and holds no projected value of (such a binding is never Null,
// and counting it needs nothing read from the graph); otherwise the argument's value.
[[nodiscard]] Outcome<datatypes::Value> evaluate_counted(const CypherExecutor& executor, const ast::Expression& arg,
                                                         const ResultRow& row);

}  // namespace ombrel::graph::languages::cypher::executor::aggregation
