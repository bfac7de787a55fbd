#include "ombrel/graph/languages/cypher/planner/detail/pattern_reversal.hpp"

#include <algorithm>
#include <variant>

namespace ombrel::graph::languages::cypher::planner::detail {

namespace pm = core::pattern_matching;

pm::EdgeDirection flipped(pm::EdgeDirection direction) {
  switch (direction) {
    case pm::EdgeDirection::Outgoing: return pm::EdgeDirection::Incoming;
    case pm::EdgeDirection::Incoming: return pm::EdgeDirection::Outgoing;
    default: return direction;
  }
}

// Peer tests of a filter name the endpoint opposite its anchor in pattern order, so a
// reversed relationship keeps its meaning only with the anchor swapped too.
void reverse_pattern(pm::Pattern& pattern) {
  std::ranges::reverse(pattern.elements);
  for (pm::PatternElement& element : pattern.elements) {
    auto* edge = std::get_if<pm::EdgePattern>(&element);
    if (edge == nullptr) continue;
    edge->direction = flipped(edge->direction);
    if (edge->edge_filter) {
      pm::AnchorSide& anchor = edge->edge_filter->anchor;
      anchor = anchor == pm::AnchorSide::Source ? pm::AnchorSide::Target : pm::AnchorSide::Source;
    }
  }
}

bool binds_walk_order(const pm::Pattern& pattern) {
  return std::ranges::any_of(pattern.elements, [](const pm::PatternElement& element) {
    const auto* edge = std::get_if<pm::EdgePattern>(&element);
    return edge != nullptr && edge->variable && edge->var_length;
  });
}

}  // namespace ombrel::graph::languages::cypher::planner::detail
