#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_rows.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct MatchClause;
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// The pattern run of one partial row, shared by MATCH's joins and OPTIONAL MATCH.
namespace ombrel::graph::languages::cypher::executor::match_execution {

// A row under construction with the relationships the clause's earlier patterns bound in it.
struct PartialRow {
  ResultRow row;
  match_clause::UsedEdges used;
};

struct RowRunRequest {
  std::span<const core::pattern_matching::PatternElement> elements;
  std::optional<std::uint64_t> limit{};
  std::optional<std::string> dedup_var{};
  const core::pattern_matching::NodeSet* emitted_dedup_nodes = nullptr;
  std::string_view ceiling_label;
};

// Whether the row holds one of the pattern's node variables as a value that is no node (a
// null from an OPTIONAL MATCH upstream, say): every match binds it to a node, which the row
// then refuses, so the pattern has no match for the row and need not be searched.
bool binds_node_variable_to_other_value(std::span<const core::pattern_matching::PatternElement> elements,
                                        const ResultRow& row);

// The engine's matches of the pattern for `row` (none without a search when
// binds_node_variable_to_other_value): resolved against the row when it refers to
// it, starting from the row's nodes, the nodes it fixes otherwise and the clause's anchors.
// A variable-length relationship whose name the row holds as a value other than Null and a
// list of relationships fails with "Type mismatch: variable-length relationship '{}' must be a
// list of relationships, got {}" (a list is shown as "a List holding {}", named by the type of
// its first element that is no relationship).
core::pattern_matching::MatchResult row_matches(const CypherExecutor& executor, const ast::MatchClause& clause,
                                                const ResultRow& row, const RowRunRequest& request);

// Whether the clause tracks relationship uniqueness across patterns: at least two of them
// have a relationship.
bool tracks_unique_edges(const ast::MatchClause& clause);

}  // namespace ombrel::graph::languages::cypher::executor::match_execution
