#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct MatchClause;
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// The named paths of a MATCH (p = (a)-[r]->(b)) bound in the clause's rows.
namespace ombrel::graph::languages::cypher::executor::match_execution {

// Whether a path assignment other than a shortest path names pattern `index`; the matches of
// such a pattern keep their walked path in the row while the clause runs.
bool keeps_fixed_path(const ast::MatchClause& clause, std::size_t index);
// Keeps the match's walked path in the row under the internal name of pattern `index`.
void keep_fixed_path(ResultRow& row, const core::pattern_matching::PatternMatch& match, std::size_t index);
// The same for a row built from one match alone, whose "__fixed_path" is that match's.
void keep_walked_path(ResultRow& row, std::size_t index);
// After start or driving mode: binds every plain path assignment in every row; a pattern with
// ranges from each range's binding and the walked hops between them, a fixed-length one from
// the row's bindings, else from its walked path. Then drops the kept walked paths. Fails only
// with an interrupt.
std::expected<void, std::string> assign_paths(const CypherExecutor& executor, const ast::MatchClause& clause,
                                              std::vector<ResultRow>& rows);

}  // namespace ombrel::graph::languages::cypher::executor::match_execution
