/*
 * Gathers the type names that relationships in a run of pattern elements may have, giving up at
 * the first one whose type is open.
 */
#include "ombrel/graph/languages/cypher/planner/detail/relationship_types.hpp"

#include <variant>

namespace ombrel::graph::languages::cypher::planner::detail {

namespace pm = core::pattern_matching;

std::optional<std::unordered_set<std::string>> relationship_types(std::span<const pm::PatternElement> elements) {
  std::unordered_set<std::string> types;
  for (const pm::PatternElement& element : elements) {
    const auto* edge = std::get_if<pm::EdgePattern>(&element);
    if (edge == nullptr) continue;
    if (!edge->type_params.empty()) return std::nullopt;
    // A non-empty list takes precedence over the single type; an empty list falls through to it.
    if (edge->connection_types && !edge->connection_types->empty()) {
      types.insert(edge->connection_types->begin(), edge->connection_types->end());
    } else if (edge->connection_type) {
      types.insert(*edge->connection_type);
    } else {
      return std::nullopt;
    }
  }
  // An empty set means the run holds no relationship.
  return types;
}

}  // namespace ombrel::graph::languages::cypher::planner::detail
