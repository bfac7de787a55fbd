#pragma once
#include <span>
#include <string_view>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_rows.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

// Runs the rule procedure `name` (one of the nineteen, matched exactly) with the CALL's
// parameters and resolved YIELD items under `guard`, inside a storage query scope of its own.
// The six ontology rules (type_domain_violation, type_range_violation, missing_required_edge,
// cardinality_violation, inverse_violation, transitivity_violation) called with no parameter
// on a graph with a declared ontology check every relationship that declares their checks,
// each row stamped under rule with "{relationship}.{check}"; with parameters their rows are
// stamped with the first String of edge, rel, rel_a and type (else the empty text). Gives the
// rule's rows or its message; any other name fails with "internal error: entered unreachable
// code: non-rule procedure routed to rule dispatcher: {name}". Only reads the graph.
[[nodiscard]] RuleRows execute_rule_procedure(std::string_view name, const dir_graph::DirGraph& graph,
                                              const CallParams& params, std::span<const ast::YieldItem> yield_items,
                                              RuleGuard guard);

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
