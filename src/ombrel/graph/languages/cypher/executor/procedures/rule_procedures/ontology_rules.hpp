#pragma once
#include <span>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_params.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_rows.hpp"

// The rule procedures of the statements an ontology makes about one relationship: its inverse,
// its transitivity, its cardinality and the types at its ends. Each runner takes the
// relationship and the expected types or bounds as parameters (it never reads the ontology),
// insists on the YIELD columns it fills and gives one row per violation, binding nodes under
// their yielded names; or it fails with one message and no rows. They only read the graph,
// inside the caller's storage query scope, and stop when `guard` says so.
namespace ombrel::graph::languages::cypher::executor::rule_procedures {

// inverse_violation: every `rel_a` edge a→b, in node order and then a's edge order, for which b
// has no `rel_b` edge to a; one row per such edge. Columns a and b.
[[nodiscard]] RuleRows execute_inverse_violation(const dir_graph::DirGraph& graph, const CallParams& params,
                                                 std::span<const ast::YieldItem> yield_items, RuleGuard guard);

// transitivity_violation: chains a→b→c of `rel` edges without a direct a→c edge, c being
// neither a nor b; one row per b→c edge. Rows follow node order, then the order in which a's
// edges first reach each b, then b's edge order. Columns a, b and c.
[[nodiscard]] RuleRows execute_transitivity_violation(const dir_graph::DirGraph& graph, const CallParams& params,
                                                      std::span<const ast::YieldItem> yield_items, RuleGuard guard);

// cardinality_violation: nodes of `type` whose number of outgoing `edge` edges lies below `min`
// (lenient, default 0) or above `max` (an Int64 or Float64; any other value or none: no upper
// bound); negative bounds count as 0. Columns node and count (the number, an Int64).
[[nodiscard]] RuleRows execute_cardinality_violation(const dir_graph::DirGraph& graph, const CallParams& params,
                                                     std::span<const ast::YieldItem> yield_items, RuleGuard guard);

// type_domain_violation: the `edge` edges, in storage order, whose source's primary type is not
// named exactly `expected_source`. Columns source and target.
[[nodiscard]] RuleRows execute_type_domain_violation(const dir_graph::DirGraph& graph, const CallParams& params,
                                                     std::span<const ast::YieldItem> yield_items, RuleGuard guard);

// type_range_violation: the same for the target and `expected_target`.
[[nodiscard]] RuleRows execute_type_range_violation(const dir_graph::DirGraph& graph, const CallParams& params,
                                                    std::span<const ast::YieldItem> yield_items, RuleGuard guard);

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
