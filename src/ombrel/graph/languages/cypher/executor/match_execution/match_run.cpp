/*
 * Produces the engine's matches of one pattern for one row, which the joins of a MATCH run once
 * per partial row. The row is first checked for values that make the pattern an error or leave it
 * without a match. Then the pattern is resolved against the row, the nodes it can start from are
 * gathered, and the walk may be turned round to begin at a bound end. Each stage hands a view of
 * its result to the next, so the locals that own these results must live until the run returns.
 */
#include "ombrel/graph/languages/cypher/executor/match_execution/match_run.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/bound_end_walk.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/match_seeding.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"

namespace ombrel::graph::languages::cypher::executor::match_execution {

// A name the row holds among its nodes never counts, even if a projected value has the same name.
// A projected Node or NodeRef does not count either, as a match can still agree with it.
bool binds_node_variable_to_other_value(std::span<const core::pattern_matching::PatternElement> elements,
                                        const ResultRow& row) {
  return std::ranges::any_of(elements, [&](const core::pattern_matching::PatternElement& element) {
    const auto* node = std::get_if<core::pattern_matching::NodePattern>(&element);
    if (node == nullptr || !node->variable || row.nodes.get(*node->variable) != nullptr) return false;
    const datatypes::Value* projected = row.projected.get(*node->variable);
    return projected != nullptr && !projected->is(datatypes::Kind::Node) && !projected->is(datatypes::Kind::NodeRef);
  });
}

namespace {

// What `value` holds that a list of relationships cannot: none when it is Null or such a list.
std::optional<std::string> not_relationships(const datatypes::Value& value) {
  // Null and the empty list both pass. For a list the first wrong item decides: a relationship
  // followed by a string gives "a List holding" and the string's type name.
  if (value.is_null()) return std::nullopt;
  if (!value.is(datatypes::Kind::List)) return std::string(value.type_name());
  for (const datatypes::Value& item : value.as_list()) {
    if (!item.is(datatypes::Kind::Relationship)) return fmt::format("a List holding {}", item.type_name());
  }
  return std::nullopt;
}

// A relationship range walks the list of relationships a row holds under its name, so any
// other value there is the query's type error, not a range that happens to match nothing.
std::expected<void, std::string> check_relationship_lists(
    std::span<const core::pattern_matching::PatternElement> elements, const ResultRow& row) {
  for (const core::pattern_matching::PatternElement& element : elements) {
    const auto* edge = std::get_if<core::pattern_matching::EdgePattern>(&element);
    // Single relationships and unnamed ranges are skipped, as is a name the row does not hold.
    if (edge == nullptr || !edge->var_length || !edge->variable) continue;
    const datatypes::Value* held = row.projected.get(*edge->variable);
    if (held == nullptr) continue;
    if (const auto held_kind = not_relationships(*held)) {
      return std::unexpected(fmt::format(
          "Type mismatch: variable-length relationship '{}' must be a list of relationships, got {}",
          *edge->variable, *held_kind));
    }
  }
  return {};
}

}  // namespace

core::pattern_matching::MatchResult row_matches(const CypherExecutor& executor, const ast::MatchClause& clause,
                                                const ResultRow& row, const RowRunRequest& request) {
  // This check must come before the early return below. Otherwise a row with both a wrong
  // relationship value and a null node variable would give no matches and hide the type error.
  if (auto checked = check_relationship_lists(request.elements, row); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (binds_node_variable_to_other_value(request.elements, row)) return core::pattern_matching::MatchResult{};
  // Owns the resolved elements while the span points at them, so it has to be declared outside the
  // if. The same holds for reversed further down.
  std::vector<core::pattern_matching::PatternElement> resolved;
  std::span<const core::pattern_matching::PatternElement> elements = request.elements;
  if (match_clause::refers_to_row(elements)) {
    resolved = match_clause::resolve_pattern_vars(executor, elements, row);
    elements = resolved;
  }
  const auto seeded = match_clause::seed_prebound_pattern_vars(elements, row);
  // Anchors are laid over the seeded nodes when seeding gave a set, and over the row's own nodes
  // otherwise. The line below then picks the most complete of the three sets.
  const auto anchored = match_clause::seed_clause_node_anchors(clause.node_anchors, seeded ? *seeded : row.nodes);
  const auto& prebound = anchored ? anchored->entries : seeded ? seeded->entries : row.nodes.entries;
  // A named path keeps the written order of its hops.
  std::optional<std::vector<core::pattern_matching::PatternElement>> reversed;
  // A path assignment anywhere in the clause turns the reversal off, even for a pattern that is
  // not itself named.
  if (clause.path_assignments.empty()) reversed = match_clause::bound_end_first(executor.graph, elements, prebound);
  if (reversed) elements = *reversed;
  return match_clause::run_pattern(executor, {.elements = elements,
                                              .prebound = prebound,
                                              .limit = request.limit,
                                              .dedup_var = request.dedup_var,
                                              .emitted_dedup_nodes = request.emitted_dedup_nodes,
                                              .ceiling_label = request.ceiling_label});
}

bool tracks_unique_edges(const ast::MatchClause& clause) {
  // A lone node is one element and a single hop is three. So (a)-->(b), (c) has sizes 3 and 1 and
  // is not tracked, while (a)-->(b), (b)-->(c) has 3 and 3 and is.
  return std::ranges::count_if(clause.patterns, [](const ast::Pattern& p) { return p.elements.size() >= 2; }) >= 2;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_execution
