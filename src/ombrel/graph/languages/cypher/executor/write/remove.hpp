#pragma once
#include <expected>
#include <span>
#include <string>

#include "ombrel/graph/languages/cypher/ast/write_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::write {

// Runs the REMOVE items over `rows`, each row's items in order: a node's secondary label, a
// relationship's property, or a node's property (its title for "title", "name" and the title
// alias). Refuses the id ("Cannot REMOVE node id — it is immutable", with the type's id alias
// in the longer form), the type ("Cannot REMOVE node type"), the node's primary label, a label
// the materialised ontology manages, a write outside the write scope, a required relationship
// property and a node constraint violation; skips an item whose variable is a null write
// target. Counts one property removed for each removal that found something. The first
// failure ends the clause; what earlier items wrote is left for the statement to undo. The
// rows stay as they are.
[[nodiscard]] std::expected<void, std::string> execute_remove(dir_graph::DirGraph& graph,
                                                              std::span<const ast::RemoveItem> items,
                                                              std::span<const ResultRow> rows, MutationStats& stats,
                                                              const InterruptContext& interrupt);

}  // namespace ombrel::graph::languages::cypher::executor::write
