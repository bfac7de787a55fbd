/*
 * Answers for a bare variable from the row's binding maps alone and leaves other arguments to the
 * general evaluator.
 */
#include "ombrel/graph/languages/cypher/executor/aggregation/counted_argument.hpp"

#include <variant>

namespace ombrel::graph::languages::cypher::executor::aggregation {

Outcome<datatypes::Value> evaluate_counted(const CypherExecutor& executor, const ast::Expression& arg,
                                           const ResultRow& row) {
  const auto* variable = std::get_if<ast::Expression::Variable>(&arg.kind);
  // A projected value may be Null, so a name that has one is evaluated even if it is also bound as
  // a node.
  if (variable != nullptr && row.projected.get(variable->name) == nullptr &&
      (row.nodes.get(variable->name) != nullptr || row.relationships.get(variable->name) != nullptr ||
       row.paths.get(variable->name) != nullptr)) {
    return datatypes::Value::boolean(true);
  }
  return executor.evaluate_expression(arg, row);
}

}  // namespace ombrel::graph::languages::cypher::executor::aggregation
