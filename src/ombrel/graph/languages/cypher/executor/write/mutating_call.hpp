#pragma once
#include <expected>
#include <string>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::write {

struct MutationCtx;

// A CALL of a writing procedure, run once however many rows arrive: its YIELD resolved, its
// arguments evaluated without a row, routed by its lower-cased name. The rows it received are
// replaced by its one output row, under the YIELD names.
[[nodiscard]] std::expected<ResultSet, std::string> execute_mutating_call(dir_graph::DirGraph& graph,
                                                                          const ast::CallClause& call,
                                                                          MutationCtx& ctx);

}  // namespace ombrel::graph::languages::cypher::executor::write
