#pragma once
#include <span>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_params.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_rows.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

// outline (edge, root, optional root_type and max_depth): the breadth-first spanning tree of
// the nodes reachable from the one node whose id is `root` (in `root_type`, else in any type)
// along outgoing `edge` edges, at most `max_depth` hops deep. One row per reached node, the
// root first, then each depth in discovery order, every node under the parent that reached it
// first. A row holds only the yielded columns among node, depth, parent_id, node_type,
// node_id_type, parent_type, parent_id_type, node_token (the node index) and parent_token;
// the parent columns are Null on the root row. Fails on a missing or ill-typed parameter, a
// root that matches no node or several, or a node gone during the walk; reads only the graph,
// inside the caller's storage query scope, and stops when `guard` says so.
[[nodiscard]] RuleRows execute_outline(const dir_graph::DirGraph& graph, const CallParams& params,
                                       std::span<const ast::YieldItem> yield_items, RuleGuard guard);

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
