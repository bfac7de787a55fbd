#pragma once
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

// The expression forms that evaluate_expression hands on, one entry per form. Each reads the
// row and never changes it; each keeps its own frame out of the dispatcher's, so that deep
// trees cost one small frame per level.
namespace ombrel::graph::languages::cypher::executor::expression {

using datatypes::Value;
using ValueOutcome = Outcome<Value>;

[[nodiscard]] ValueOutcome evaluate_variable(const CypherExecutor& executor, std::string_view name,
                                             const ResultRow& row);
[[nodiscard]] ValueOutcome evaluate_function_call(const CypherExecutor& executor,
                                                  const ast::Expression::FunctionCall& call, const ResultRow& row);
[[nodiscard]] ValueOutcome evaluate_case(const CypherExecutor& executor, const ast::Expression::Case& form,
                                         const ResultRow& row);
[[nodiscard]] ValueOutcome evaluate_index(const CypherExecutor& executor, const ast::Expression::IndexAccess& form,
                                          const ResultRow& row);
[[nodiscard]] ValueOutcome evaluate_slice(const CypherExecutor& executor, const ast::Expression::ListSlice& form,
                                          const ResultRow& row);
[[nodiscard]] ValueOutcome evaluate_map_projection(const CypherExecutor& executor,
                                                   const ast::Expression::MapProjection& form, const ResultRow& row);
[[nodiscard]] ValueOutcome evaluate_list_comprehension(const CypherExecutor& executor,
                                                       const ast::Expression::ListComprehension& form,
                                                       const ResultRow& row);
[[nodiscard]] ValueOutcome evaluate_quantified(const CypherExecutor& executor,
                                               const ast::Expression::QuantifiedList& form, const ResultRow& row);
[[nodiscard]] ValueOutcome evaluate_reduce(const CypherExecutor& executor, const ast::Expression::Reduce& form,
                                           const ResultRow& row);

// `l op r` once both sides are evaluated, as evaluate_binary gives it: the checked arithmetic
// or the concatenation, a joined text or list weighed first on `budget`.
[[nodiscard]] ValueOutcome binary_of_values(const budget::ExecutionBudget& budget, const Value& l, const Value& r,
                                            BinaryOperator op);
// `-value`: an Int64 (failing for the least one) or a Float64 negated, Null for any other kind.
[[nodiscard]] ValueOutcome negated_value(const Value& value);

// `access.variable.access.property` on the row, as CypherExecutor::resolve_property gives it; a
// map's entry is looked for first where this access found one before. Never fails.
Value evaluate_property_access(const CypherExecutor& executor, const ast::Expression::PropertyAccess& access,
                               const ResultRow& row);

// The property the node at `node` stores under `property` after its type's aliases apply;
// nothing when the name resolves to the node's id or title field, or nothing is stored.
std::optional<Value> stored_node_property(const CypherExecutor& executor, std::uint32_t node,
                                          std::string_view property);

}  // namespace ombrel::graph::languages::cypher::executor::expression
