#pragma once
#include <span>
#include <string_view>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/analysis_columns.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::analysis_procedures {

// dead_code (optional Booleans exclude_public, include_tests): the Function nodes, in
// type-index order, that nothing uses: no inbound CALLS, REFERENCES_FN, HANDLES,
// IMPLEMENTED_BY or DECORATES edge and no outbound DECORATES edge. Test functions are left out
// unless `include_tests`, public ones (visibility "pub", "public", "export" or "exported") when
// `exclude_public`, and entry points always (an id whose last "."- or ":"-separated segment is
// main or a __dunder__). One row per function binding it under the yielded name of `node`;
// fails when `node` is not yielded. Reads only the graph and stops when `guard` says so.
[[nodiscard]] AnalysisRows execute_dead_code(const dir_graph::DirGraph& graph, const CallParams& params,
                                             std::span<const ast::YieldItem> yield_items,
                                             rule_procedures::RuleGuard guard);

// The Boolean under `key`; false when absent or of another kind.
bool bool_param(const CallParams& params, std::string_view key);

}  // namespace ombrel::graph::languages::cypher::executor::analysis_procedures
