#pragma once
#include <span>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_rows.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

// The three procedures that list what the graph does against its declared ontology. Each
// writes only the columns the CALL yields (a column yielded twice under its first item) and
// insists on none; they fail when the ontology declares no class and no relationship. They only
// read the graph, inside the caller's storage query scope, and stop when `guard` says so.
namespace ombrel::graph::languages::cypher::executor::ontology_procedures {

// ontology_audit ({by: 'domain_class' | 'property'} or nothing): one row per scorecard line
// (audit_lines) with entity_kind, rule, severity, violations, exempted, total, pct,
// domain_class and property. Fails on another key or another by value.
[[nodiscard]] rule_procedures::RuleRows execute_ontology_audit(const dir_graph::DirGraph& graph,
                                                               const CallParams& params,
                                                               std::span<const ast::YieldItem> yield_items,
                                                               rule_procedures::RuleGuard guard);

// node_property_violation (no parameters): one row per node and failed class check (classes in
// name order, required_properties before property_types), binding node, with class, check,
// property (the first failed) and properties (all of them).
[[nodiscard]] rule_procedures::RuleRows execute_node_property_violation(const dir_graph::DirGraph& graph,
                                                                        const CallParams& params,
                                                                        std::span<const ast::YieldItem> yield_items,
                                                                        rule_procedures::RuleGuard guard);

// edge_property_violation (no parameters): one row per flagged edge of each relationship's
// required_properties and then property_types check (relationships in name order), binding
// source and target, with relationship, check, property, properties and exempt.
[[nodiscard]] rule_procedures::RuleRows execute_edge_property_violation(const dir_graph::DirGraph& graph,
                                                                        const CallParams& params,
                                                                        std::span<const ast::YieldItem> yield_items,
                                                                        rule_procedures::RuleGuard guard);

}  // namespace ombrel::graph::languages::cypher::executor::ontology_procedures
