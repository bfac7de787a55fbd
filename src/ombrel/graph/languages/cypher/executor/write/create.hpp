#pragma once
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "ombrel/graph/languages/cypher/ast/write_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"
#include "ombrel/param/json_conversion.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;  // evaluates MERGE's properties and spends its budget
}  // namespace ombrel::graph::languages::cypher::executor

namespace ombrel::graph::languages::cypher::executor::write {

// Runs one CREATE clause: for each row in order, and each pattern in order, creates the
// pattern's nodes the row does not bind yet (with their identity, title, checks, indexes and
// labels), then its relationships, and binds the pattern's variables in the row. Counts the
// nodes and relationships in `stats`; once relationships exist, drops the relationship
// statistics and builds a disk graph's pending adjacency. Gives the rows, in order, with their
// new bindings. Fails with the first refusal's or evaluation's text, the interrupt's (checked
// once per 4096 rows) or `budget`'s (the statement's), which is charged for every node and
// relationship made and their properties' values, and whose memory check each row samples, so
// what the rows add to the graph and to the statement's undo journal counts against it; what
// was written until then stays for the statement to undo.
// A bound variable whose node was deleted is refused, and so is one written again with labels
// or properties or as a pattern of its own.
[[nodiscard]] std::expected<ResultSet, std::string> execute_create(dir_graph::DirGraph& graph,
                                                                   std::span<const ast::CreatePattern> patterns,
                                                                   ResultSet rows, const param::QueryValueMap& params,
                                                                   MutationStats& stats,
                                                                   const InterruptContext& interrupt,
                                                                   const std::shared_ptr<budget::ExecutionBudget>& budget);

// Creates what of MERGE's `pattern` found no match, as execute_create does on MERGE's own
// `executor` and its budget, except that a bound node is used as it is, whatever labels or
// properties the pattern writes on it.
[[nodiscard]] std::expected<ResultSet, std::string> create_merge_pattern(dir_graph::DirGraph& graph,
                                                                         const ast::CreatePattern& pattern,
                                                                         ResultSet rows,
                                                                         const CypherExecutor& executor,
                                                                         MutationStats& stats,
                                                                         const InterruptContext& interrupt);

}  // namespace ombrel::graph::languages::cypher::executor::write
