#pragma once
#include <span>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/analysis_columns.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::analysis_procedures {

// affected_tests (files, optional max_depth): the test files (File nodes whose is_test is the
// Boolean true and whose id is a String path) that import a changed file in `files`, directly
// or through up to `max_depth` (default 10) IMPORTS hops; the changed files themselves are not
// reported. Columns test_file (the path) and depth (the fewest hops, Int64), rows by path.
// `files` is a path, a list literal of paths, or a List of them; an empty list gives no rows at
// once. Fails on a missing or ill-typed `files`, or when neither column is yielded. Reads only
// the graph and stops when `guard` says so.
[[nodiscard]] AnalysisRows execute_affected_tests(const dir_graph::DirGraph& graph, const CallParams& params,
                                                  std::span<const ast::YieldItem> yield_items,
                                                  rule_procedures::RuleGuard guard);

}  // namespace ombrel::graph::languages::cypher::executor::analysis_procedures
