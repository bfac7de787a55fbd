#pragma once
#include <span>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_params.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_rows.hpp"

// The rule procedures that look for simple defects of one node type or one connection type:
// self-loops, parallel edges, shared titles and ids, lacking properties. Each runner reads its
// parameters (all required Strings), insists on its YIELD columns, then walks once (twice for
// the duplicate rules) and gives one row per finding in the order found; or it fails with one
// message and no rows. They only read the graph, inside the caller's storage query scope, and
// stop when `guard` says so.
namespace ombrel::graph::languages::cypher::executor::rule_procedures {

// self_loop (type, edge): nodes of `type`, in type-index order, with an outgoing `edge` edge to
// themselves; one row per node however many such edges it has. Column node.
[[nodiscard]] RuleRows execute_self_loop(const dir_graph::DirGraph& graph, const CallParams& params,
                                         std::span<const ast::YieldItem> yield_items, RuleGuard guard);

// parallel_edges (edge): directed pairs (a, b) joined by two or more `edge` edges from a to b,
// with their Int64 count, in the order the first edge of each pair comes in the live edge walk
// (ascending edge index). Columns a, b and count.
[[nodiscard]] RuleRows execute_parallel_edges(const dir_graph::DirGraph& graph, const CallParams& params,
                                              std::span<const ast::YieldItem> yield_items, RuleGuard guard);

// duplicate_title (type): every node of `type`, in type-index order, whose title text
// (title_of) another node of the type shares. Column node.
[[nodiscard]] RuleRows execute_duplicate_title(const dir_graph::DirGraph& graph, const CallParams& params,
                                               std::span<const ast::YieldItem> yield_items, RuleGuard guard);

// duplicate_id (type): the same with the id text (id_of), so Int64 5 and String "5" differ.
[[nodiscard]] RuleRows execute_duplicate_id(const dir_graph::DirGraph& graph, const CallParams& params,
                                            std::span<const ast::YieldItem> yield_items, RuleGuard guard);

// null_property (type, property): nodes of `type`, in type-index order, whose `property` is
// absent, Null or the empty String (" ", 0 and false are values). Column node.
[[nodiscard]] RuleRows execute_null_property(const dir_graph::DirGraph& graph, const CallParams& params,
                                             std::span<const ast::YieldItem> yield_items, RuleGuard guard);

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
