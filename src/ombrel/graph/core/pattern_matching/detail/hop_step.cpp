/*
 * Holds the tests for one relationship step: which directions to walk, which edges to fetch, and
 * whether an edge's properties and the target node fit. The constructor hashes names once so that
 * the per-edge and per-node tests compare keys.
 */
#include "ombrel/graph/core/pattern_matching/detail/hop_step.hpp"

#include <algorithm>
#include <array>

#include "ombrel/graph/core/pattern_matching/property_matching.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"

namespace ombrel::graph::core::pattern_matching::detail {

std::span<const Direction> passes_of(EdgeDirection direction) {
  // Static storage keeps the returned spans valid after the call. Both walks outgoing edges first,
  // then incoming.
  static constexpr std::array<Direction, 2> kBoth{Direction::Outgoing, Direction::Incoming};
  switch (direction) {
    case EdgeDirection::Outgoing: return std::span(kBoth).first(1);
    case EdgeDirection::Incoming: return std::span(kBoth).last(1);
    case EdgeDirection::Both: return kBoth;
  }
  return {};
}

HopStep::HopStep(const PatternExecutor& executor, const EdgePattern& edge, const NodePattern& target)
    : executor_(executor), edge_(edge), target_(target), filter_(edge) {
  if (edge.properties) {
    // Stores pointers to the matchers inside the edge pattern, so that pattern must outlive this
    // object and keep its properties unchanged.
    for (const auto& [name, matcher] : *edge.properties) edge_matchers_.emplace_back(InternedKey::from_name(name), &matcher);
  }
  if (target.alt_labels) {
    for (const std::string& label : *target.alt_labels) any_of_labels_.push_back(InternedKey::from_name(label));
  } else if (target.node_type) {
    any_of_labels_.push_back(InternedKey::from_name(*target.node_type));
  }
  for (const std::string& label : target.extra_labels) all_of_labels_.push_back(InternedKey::from_name(label));
}

storage::GraphEdges HopStep::walk(std::uint32_t node, Direction pass) const {
  // walk_key() is none for a type list, so the walk is then not narrowed by type and the filter
  // must still test each edge.
  return executor_.graph.backend.edges_directed_filtered(node, pass, filter_.walk_key());
}

bool HopStep::edge_matchers_hold(const GraphEdgeRef& e) const {
  const auto pairs = e.record()->properties.pairs();
  return std::all_of(edge_matchers_.begin(), edge_matchers_.end(), [&](const auto& wanted) {
    const auto found = std::find_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == wanted.first; });
    // An edge lacking a wanted property fails, whatever the matcher. With no matchers every edge
    // holds.
    return found != pairs.end() && value_matches(executor_.params, found->second, *wanted.second);
  });
}

bool HopStep::labels_held(std::uint32_t n) const {
  const auto carries = [&](InternedKey label) { return dir_graph::node_has_label(executor_.graph, n, label); };
  // The emptiness test is needed because none_of over no labels is true, which would reject every
  // node for a target without a label.
  if (!any_of_labels_.empty() && std::none_of(any_of_labels_.begin(), any_of_labels_.end(), carries)) return false;
  return std::all_of(all_of_labels_.begin(), all_of_labels_.end(), carries);
}

// Requires the target pattern to have properties, as they are dereferenced unchecked.
bool HopStep::properties_matched(std::uint32_t n) const {
  return executor_.node_matches_properties(n, *target_.properties);
}

}  // namespace ombrel::graph::core::pattern_matching::detail
