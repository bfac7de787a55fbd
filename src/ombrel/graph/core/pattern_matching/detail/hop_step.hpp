#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ombrel/graph/core/pattern_matching/conn_filter.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/storage/edge_walk.hpp"

namespace ombrel::graph::core::pattern_matching::detail {

using storage::Direction;
using storage::GraphEdgeRef;

// The adjacency passes of a direction, in their fixed order: Outgoing, Incoming, or both.
std::span<const Direction> passes_of(EdgeDirection direction);

// What one expansion request tests of the relationships it walks and the nodes it reaches,
// with every key hashed once. Borrows the executor and both pattern elements.
class HopStep {
 public:
  HopStep(const PatternExecutor& executor, const EdgePattern& edge, const NodePattern& target);

  const EdgePattern& edge() const { return edge_; }
  const ConnFilter& filter() const { return filter_; }
  std::span<const Direction> passes() const { return passes_of(edge_.direction); }
  // The walk of node's edges in one pass, filtered by the single type where the storage can.
  storage::GraphEdges walk(std::uint32_t node, Direction pass) const;
  // The node an edge reaches in a pass: its stored target going out, its stored source coming in.
  static std::uint32_t reached(const GraphEdgeRef& e, Direction pass) {
    return pass == Direction::Outgoing ? e.target : e.source;
  }
  // The type filter, then the relationship property matchers (a disk record is built for them).
  bool edge_passes(const GraphEdgeRef& e) const { return filter_.passes(e.conn_type) && properties_hold(e); }
  // The relationship property matchers alone: every named property present and matching.
  bool properties_hold(const GraphEdgeRef& e) const { return edge_matchers_.empty() || edge_matchers_hold(e); }
  // The target's labels (unless `check_labels` is off) and property matchers on node n.
  bool target_passes(std::uint32_t n, bool check_labels) const {
    const bool unlabelled = any_of_labels_.empty() && all_of_labels_.empty();
    return (!check_labels || unlabelled || labels_held(n)) && (!target_.properties || properties_matched(n));
  }
  // target_passes with the labels tested unless the planner marked them implied.
  bool target_passes(std::uint32_t n) const { return target_passes(n, !edge_.skip_target_type_check); }

 private:
  bool edge_matchers_hold(const GraphEdgeRef& e) const;
  bool labels_held(std::uint32_t n) const;
  bool properties_matched(std::uint32_t n) const;

  const PatternExecutor& executor_;
  const EdgePattern& edge_;
  const NodePattern& target_;
  ConnFilter filter_;
  std::vector<std::pair<InternedKey, const PropertyMatcher*>> edge_matchers_;
  std::vector<InternedKey> any_of_labels_;  // the node must carry one of these, when any
  std::vector<InternedKey> all_of_labels_;  // and every one of these
};

}  // namespace ombrel::graph::core::pattern_matching::detail
