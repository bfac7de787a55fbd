#include "ombrel/graph/languages/cypher/executor/match_execution/match_run.hpp"

#include <algorithm>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/match_seeding.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"

namespace ombrel::graph::languages::cypher::executor::match_execution {

bool binds_node_variable_to_other_value(std::span<const core::pattern_matching::PatternElement> elements,
                                        const ResultRow& row) {
  return std::ranges::any_of(elements, [&](const core::pattern_matching::PatternElement& element) {
    const auto* node = std::get_if<core::pattern_matching::NodePattern>(&element);
    if (node == nullptr || !node->variable || row.nodes.get(*node->variable) != nullptr) return false;
    const datatypes::Value* projected = row.projected.get(*node->variable);
    return projected != nullptr && !projected->is(datatypes::Kind::Node) && !projected->is(datatypes::Kind::NodeRef);
  });
}

core::pattern_matching::MatchResult row_matches(const CypherExecutor& executor, const ast::MatchClause& clause,
                                                const ResultRow& row, const RowRunRequest& request) {
  if (binds_node_variable_to_other_value(request.elements, row)) return core::pattern_matching::MatchResult{};
  std::vector<core::pattern_matching::PatternElement> resolved;
  std::span<const core::pattern_matching::PatternElement> elements = request.elements;
  if (match_clause::refers_to_row(elements)) {
    resolved = match_clause::resolve_pattern_vars(executor, elements, row);
    elements = resolved;
  }
  const auto seeded = match_clause::seed_prebound_pattern_vars(elements, row);
  const auto anchored = match_clause::seed_clause_node_anchors(clause.node_anchors, seeded ? *seeded : row.nodes);
  const auto& prebound = anchored ? anchored->entries : seeded ? seeded->entries : row.nodes.entries;
  return match_clause::run_pattern(executor, {.elements = elements,
                                              .prebound = prebound,
                                              .limit = request.limit,
                                              .dedup_var = request.dedup_var,
                                              .emitted_dedup_nodes = request.emitted_dedup_nodes,
                                              .ceiling_label = request.ceiling_label});
}

bool tracks_unique_edges(const ast::MatchClause& clause) {
  return std::ranges::count_if(clause.patterns, [](const ast::Pattern& p) { return p.elements.size() >= 2; }) >= 2;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_execution
