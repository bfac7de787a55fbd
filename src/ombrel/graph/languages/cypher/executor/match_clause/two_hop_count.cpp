// Two-hop counts: the paths of a node-relationship-node-relationship-node pattern from one end,
// walked relationship by relationship without building a row.
#include <cstdint>
#include <limits>
#include <vector>

#include "ombrel/graph/core/pattern_matching/conn_filter.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_count.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using core::pattern_matching::ConnFilter;
using core::pattern_matching::EdgeDirection;
using match_clause::EdgePattern;
using match_clause::NodePattern;
using storage::Direction;

constexpr std::string_view kUnsupportedTwoHop = "FusedMatchReturnAggregate: unsupported two-hop pattern";

// One hop as walked from its near node.
struct Hop {
  // Both references, and the pointers in TwoHopShape they come from, borrow from the caller's
  // pattern elements, which must outlive the walk.
  const EdgePattern& edge;
  const NodePattern& far;
  bool from_first;  // walked from the relationship's first node in the pattern
  match_clause::WalkDirections directions;
  ConnFilter filter;

  Hop(const EdgePattern& e, const NodePattern& node, bool anchor_first)
      : edge(e), far(node), from_first(anchor_first),
        directions(match_clause::walk_directions(e.direction, anchor_first)), filter(e) {}

  // The hop's own type filter runs first, and only a relationship that passes it reaches
  // edge_filter_passes. That one needs the pass as well as from_first, because the same
  // relationship can be met as outgoing or incoming and be walked from either end of the written
  // pattern.
  bool passes(const storage::GraphEdgeRef& e, Direction pass) const {
    return filter.passes(e.conn_type) &&
           match_clause::edge_filter_passes(edge, e, pass == Direction::Incoming, from_first);
  }
};

// The elements as anchor, first hop, middle node, second hop, far node; none when the pattern
// holds what the walk would not test: a hop range, a relationship property map, a property map
// past the anchor, or a variable met twice.
struct TwoHopShape {
  const NodePattern* anchor;
  const EdgePattern* first;
  const NodePattern* middle;
  const EdgePattern* second;
  const NodePattern* far;
};

std::optional<TwoHopShape> two_hop_shape(std::span<const core::pattern_matching::PatternElement> elements,
                                         bool anchor_last) {
  if (elements.size() != 5) return std::nullopt;
  // Index i counts from the anchor's side. With anchor_last, node(0) reads elements[4] and edge(1)
  // reads elements[3], so the rest of the walk needs no case for a reversed pattern. An element of
  // the other kind gives a null pointer, which the check after the shape turns into a refusal.
  const auto node = [&](std::size_t i) { return std::get_if<NodePattern>(&elements[anchor_last ? 4 - i : i]); };
  const auto edge = [&](std::size_t i) { return std::get_if<EdgePattern>(&elements[anchor_last ? 4 - i : i]); };
  const TwoHopShape shape{node(0), edge(1), node(2), edge(3), node(4)};
  if (!shape.anchor || !shape.first || !shape.middle || !shape.second || !shape.far) return std::nullopt;
  for (const EdgePattern* hop : {shape.first, shape.second}) {
    if (hop->var_length || match_clause::has_property_map(hop->properties)) return std::nullopt;
  }
  for (const NodePattern* node : {shape.middle, shape.far}) {
    if (match_clause::has_property_map(node->properties)) return std::nullopt;
  }
  // In (a)-[r]->(b)-[s]->(a) the far node would have to equal the anchor, which the walk never
  // compares, so a repeated name is refused. Unnamed elements cannot repeat and are skipped.
  std::vector<std::string> seen;
  for (const auto& element : elements) {
    const auto& variable = std::visit([](const auto& e) -> const std::optional<std::string>& { return e.variable; },
                                      element);
    if (!variable) continue;
    if (std::ranges::find(seen, *variable) != seen.end()) return std::nullopt;
    seen.push_back(*variable);
  }
  return shape;
}

// The other end of a relationship met from `near` on `pass`; none for the incoming copy of a
// self-loop of an either-way hop, which its outgoing pass already met.
std::optional<std::uint32_t> far_end(const storage::GraphEdgeRef& e, Direction pass, const Hop& hop,
                                     std::uint32_t near) {
  const bool incoming = pass == Direction::Incoming;
  const std::uint32_t other = incoming ? e.source : e.target;
  // The direction test matters: a hop with only an incoming pass has no outgoing pass to meet a
  // self-loop, so there the loop still counts. On an either-way hop at node 7, the relationship 7
  // to 7 gives 7 on the outgoing pass and none on the incoming one.
  if (incoming && hop.edge.direction == EdgeDirection::Both && other == near) return std::nullopt;
  return other;
}

class TwoHopWalk {
 public:
  TwoHopWalk(const CypherExecutor& executor, const TwoHopShape& shape, bool anchor_first)
      : executor_(executor), first_(*shape.first, *shape.middle, anchor_first),
        second_(*shape.second, *shape.far, anchor_first) {}

  // Walks depth first: each accepted first hop runs count_second_hops at once, so no list of
  // middle nodes is kept. The result gathers in total_, which is not reset, so one object serves
  // one call.
  Outcome<std::uint64_t> count_from(std::uint32_t anchor) {
    for (const Direction pass : first_.directions) {
      for (const storage::GraphEdgeRef& e : edges(anchor, pass, first_)) {
        // Steps are counted before the filters, so that a long run of rejected relationships still
        // reaches the interrupt check.
        if (auto stepped = step(); !stepped) return std::unexpected(std::move(stepped.error()));
        if (!first_.passes(e, pass)) continue;
        const std::optional<std::uint32_t> middle = far_end(e, pass, first_, anchor);
        if (!middle || !match_clause::node_has_pattern_labels(executor_.graph, *middle, first_.far)) continue;
        // The value returned here is the running total, already held in total_, so just the error
        // is looked at.
        if (auto counted = count_second_hops(*middle, e.edge); !counted) return counted;
      }
    }
    return total_;
  }

 private:
  storage::GraphEdges edges(std::uint32_t node, Direction pass, const Hop& hop) const {
    return executor_.graph.backend.edges_directed_filtered(node, pass, hop.filter.walk_key());
  }

  Outcome<void> step() {
    const std::uint64_t position = steps_;
    // The counter stays at its maximum instead of wrapping to 0. The position handed on is the one
    // before the increment, so the first step is 0.
    if (steps_ != std::numeric_limits<std::uint64_t>::max()) ++steps_;
    return executor_.check_interrupt_periodic(position);
  }

  Outcome<std::uint64_t> count_second_hops(std::uint32_t middle, std::uint32_t first_edge) {
    for (const Direction pass : second_.directions) {
      for (const storage::GraphEdgeRef& e : edges(middle, pass, second_)) {
        if (auto stepped = step(); !stepped) return std::unexpected(std::move(stepped.error()));
        // A path may not use one relationship twice. If relationship 5 led from node 1 to node 2,
        // an either-way second hop would meet 5 again at node 2 and count a path back to node 1.
        if (e.edge == first_edge || !second_.passes(e, pass)) continue;
        const std::optional<std::uint32_t> far = far_end(e, pass, second_, middle);
        if (far && match_clause::node_has_pattern_labels(executor_.graph, *far, second_.far)) ++total_;
      }
    }
    return total_;
  }

  const CypherExecutor& executor_;
  Hop first_;
  Hop second_;
  std::uint64_t steps_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

// The walk tests nothing of the anchor's own pattern, neither labels nor properties, so the caller
// must pass a node that already matches it. A pattern the walk cannot serve is an error, not a
// count of 0.
Outcome<std::int64_t> CypherExecutor::count_two_hop_from_anchor(
    std::span<const core::pattern_matching::PatternElement> elements, std::uint32_t anchor, bool anchor_last) const {
  const std::optional<TwoHopShape> shape = two_hop_shape(elements, anchor_last);
  if (!shape) return std::unexpected(std::string(kUnsupportedTwoHop));
  const auto scope = graph.backend.begin_query();
  auto counted = TwoHopWalk(*this, *shape, !anchor_last).count_from(anchor);
  if (!counted) return std::unexpected(std::move(counted.error()));
  // A total above the signed maximum is reported as that maximum, where a bare cast would turn it
  // negative.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*counted, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace ombrel::graph::languages::cypher::executor
