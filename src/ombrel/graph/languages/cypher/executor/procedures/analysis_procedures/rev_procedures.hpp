#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/analysis_columns.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::analysis_procedures {

// rev_diff (from, to, optional node_type): the code entities of a multi-revision code graph
// that were added, removed or changed (their `rev_fp` entries differ) between revisions `from`
// and `to`, read from each node's `revs` list, over every live node or the nodes of the named
// types. Columns bucket, type, qualified_name (the id as text), name (the title as text), file
// (file_path) and line (line_number), each only when yielded; rows by bucket, then name.
// Fails on a missing or non-String `from` or `to`, on a graph without any `revs` list among
// the scanned nodes, or on a revision no node has. Reads only the graph and stops when
// `guard` says so.
[[nodiscard]] AnalysisRows execute_rev_diff(const dir_graph::DirGraph& graph, const CallParams& params,
                                            std::span<const ast::YieldItem> yield_items,
                                            rule_procedures::RuleGuard guard);

// The String under `key`, for rev_diff. Fails with "CALL rev_diff: missing required parameter
// '{key}'. Use map syntax — e.g. CALL rev_diff({from: 'v1', to: 'v2'})." when absent, and with
// "CALL rev_diff: parameter '{key}' must be a string, got {debug form}" for another kind.
[[nodiscard]] std::expected<std::string, std::string> require_string_param(const CallParams& params,
                                                                           std::string_view key);

// The position of the first element that is a String equal to `needle`; positions count every
// element. None when there is no such element.
std::optional<std::size_t> list_position(std::span<const datatypes::Value> list, std::string_view needle);

}  // namespace ombrel::graph::languages::cypher::executor::analysis_procedures
