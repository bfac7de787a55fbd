#pragma once
#include <string>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

// EXPLAIN: the plan of an optimised query as a result table instead of its rows.
namespace ombrel::graph::languages::cypher {

// The table "step", "operation", "estimated_rows": one row per top-level clause with a rough
// estimate where one is cheap (else Null), closure-probe and expansion rows after each MATCH,
// then one "OptimizerPass {name}" row per recorded pass. Reads the graph only; never fails.
CypherResult generate_explain_result(const ast::CypherQuery& query, const dir_graph::DirGraph& graph);

// A node of an expansion line: "()", "(:A:Extra)" or "(:A|B)"; variables are never shown.
// `node` may be null (no node beside the hop).
std::string explain_node_display(const core::pattern_matching::NodePattern* node);

}  // namespace ombrel::graph::languages::cypher
