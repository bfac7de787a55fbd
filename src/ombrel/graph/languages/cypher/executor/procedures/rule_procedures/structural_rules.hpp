#pragma once
#include <span>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_params.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_rows.hpp"

// The structural rule procedures: the nodes of one node type that break a rule about the edges
// around them. Each runner reads its parameters, insists on the YIELD columns it fills, walks
// the type's nodes in the type index's order and gives one row per violation, binding nodes
// under their yielded names; or it fails with one message and no rows. They only read the
// graph, inside the caller's storage query scope, and stop when `guard` says so.
namespace ombrel::graph::languages::cypher::executor::rule_procedures {

// orphan_node: nodes of `type` without a matching edge in the checked directions (`direction`
// 'in', 'out' or 'both', the default), any edge or only `link_type` ones. Column node.
[[nodiscard]] RuleRows execute_orphan_node(const dir_graph::DirGraph& graph, const CallParams& params,
                                           std::span<const ast::YieldItem> yield_items, RuleGuard guard);

// cycle_2step: pairs a < b of nodes of `type` with an `edge` edge a→b and one b→a; one row per
// a→b edge. Columns node_a and node_b.
[[nodiscard]] RuleRows execute_cycle_2step(const dir_graph::DirGraph& graph, const CallParams& params,
                                           std::span<const ast::YieldItem> yield_items, RuleGuard guard);

// missing_required_edge: nodes of `type` without an outgoing `edge` edge, after checking that
// the type may stand on the edge's source side. Column node.
[[nodiscard]] RuleRows execute_missing_required_edge(const dir_graph::DirGraph& graph, const CallParams& params,
                                                     std::span<const ast::YieldItem> yield_items, RuleGuard guard);

// missing_inbound_edge: the same for incoming edges and the target side. Column node.
[[nodiscard]] RuleRows execute_missing_inbound_edge(const dir_graph::DirGraph& graph, const CallParams& params,
                                                    std::span<const ast::YieldItem> yield_items, RuleGuard guard);

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
