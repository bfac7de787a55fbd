#include <vector>

#include "ombrel/graph/core/pattern_matching/detail/hop_step.hpp"
#include "ombrel/graph/core/pattern_matching/rel_predicate.hpp"
#include "ombrel/graph/core/pattern_matching/var_length.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using detail::HopStep;
using storage::Direction;

// Disk storage can follow an anonymous relationship from its peer lists alone, without edge
// records, when nothing about the relationship is recorded or tested.
bool expands_by_peers(const dir_graph::DirGraph& graph, const EdgePattern& edge) {
  const bool no_matchers = !edge.properties || edge.properties->empty();
  return !edge.variable && !edge.connection_types && no_matchers && !edge.needs_path_info &&
         graph.backend.disk() != nullptr;
}

// One single-hop request: its step, source, bound target and limit.
class SingleHop {
 public:
  SingleHop(const PatternExecutor& executor, const HopStep& step, std::uint32_t source, bool limited,
            std::uint64_t remaining, std::optional<std::uint32_t> bound)
      : executor_(executor), step_(step), source_(source), limited_(limited), remaining_(remaining), bound_(bound) {}

  Expansion by_peers() const {
    Expansion found;
    for (const Direction pass : step_.passes()) {
      for (const auto& [peer, edge] : executor_.graph.backend.iter_peers_filtered(source_, pass, step_.filter().walk_key())) {
        if (full(found)) return found;
        if (pass == Direction::Incoming && both_ways() && peer == source_) continue;  // the Outgoing pass had it
        if (bound_ && peer != *bound_) continue;
        if (step_.target_passes(peer)) found.emplace_back(peer, binding::NodeRef{peer});
      }
    }
    return found;
  }

  Expansion by_edges() const {
    if (bound_ && *bound_ != source_) return closing();
    Expansion found;
    for (const Direction pass : step_.passes()) {
      for (const storage::GraphEdgeRef& e : step_.walk(source_, pass)) {
        if (!keeps(e, pass)) continue;
        const std::uint32_t reached = HopStep::reached(e, pass);
        if (bound_ && reached != *bound_) continue;
        if (!step_.target_passes(reached)) continue;
        found.emplace_back(reached, binding::Edge{e.conn_type, source_, reached, e.edge});
        if (full(found)) return found;
      }
    }
    return found;
  }

 private:
  // A hop onto a bound node: the relationships between the two ends, read from the end that has
  // fewer, the two ends' walks taken a step at a time until one of them ends, so that closing a
  // cycle at a node of many relationships costs the other end's few.
  Expansion closing() const {
    Expansion found;
    if (!step_.target_passes(*bound_)) return found;
    for (const Direction pass : step_.passes()) {
      const Direction back = pass == Direction::Outgoing ? Direction::Incoming : Direction::Outgoing;
      storage::GraphEdges near = step_.walk(source_, pass);
      storage::GraphEdges far = step_.walk(*bound_, back);
      std::vector<storage::GraphEdgeRef> from_near;
      std::vector<storage::GraphEdgeRef> from_far;
      bool near_ended = false;
      while (true) {
        const auto a = near.next();
        if (!a) {
          near_ended = true;
          break;
        }
        if (HopStep::reached(*a, pass) == *bound_) from_near.push_back(*a);
        const auto b = far.next();
        if (!b) break;
        if (HopStep::reached(*b, back) == source_) from_far.push_back(*b);
      }
      for (const storage::GraphEdgeRef& e : near_ended ? from_near : from_far) {
        if (!keeps(e, pass)) continue;
        found.emplace_back(*bound_, binding::Edge{e.conn_type, source_, *bound_, e.edge});
        if (full(found)) return found;
      }
    }
    return found;
  }

  bool both_ways() const { return step_.edge().direction == EdgeDirection::Both; }
  bool full(const Expansion& found) const { return limited_ && found.size() >= remaining_; }

  // The self-loop rule, the type filter, the relationship filter and the property matchers.
  bool keeps(const storage::GraphEdgeRef& e, Direction pass) const {
    const bool incoming = pass == Direction::Incoming;
    if (incoming && both_ways() && e.source == source_ && e.target == source_) return false;
    if (!step_.filter().passes(e.conn_type)) return false;
    if (const auto& filter = step_.edge().edge_filter) {
      const bool orientation = incoming != (filter->anchor == AnchorSide::Target);
      const auto verdict = eval_nullable(filter->predicate, e.conn_type, orientation, e.source, e.target, *e.record());
      if (verdict != datatypes::Truth::True) return false;
    }
    return step_.properties_hold(e);
  }

  const PatternExecutor& executor_;
  const HopStep& step_;
  std::uint32_t source_;
  bool limited_;
  std::uint64_t remaining_;
  std::optional<std::uint32_t> bound_;
};

}  // namespace

ExpansionResult PatternExecutor::expand_from_node(std::uint32_t source, const EdgePattern& edge,
                                                  const NodePattern& target, bool limited, std::uint64_t remaining,
                                                  std::optional<std::uint32_t> bound_target,
                                                  VisitedStamps& visited) const {
  // A zero-length match needs no relationship, so a range from 0 checks the types later.
  const bool from_zero = edge.var_length && edge.var_length->first == 0;
  if (!from_zero && !connection_types_exist(graph, edge)) return Expansion{};
  const HopStep step(*this, edge, target);
  if (edge.var_length) return detail::expand_var_length(*this, step, source, limited, remaining, visited);
  const SingleHop hop(*this, step, source, limited, remaining, bound_target);
  return expands_by_peers(graph, edge) ? hop.by_peers() : hop.by_edges();
}

}  // namespace ombrel::graph::core::pattern_matching
