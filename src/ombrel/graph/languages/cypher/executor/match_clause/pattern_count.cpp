/*
 * Counts the relationships, or the distinct far nodes, of a node-relationship-node pattern whose
 * one end is already bound to a node. The entry point at the end first turns the pattern into a
 * plan, and a pattern that yields none is handed back as an empty result rather than an error. A
 * plan is then answered in one of two ways: by adding up counts that the storage keeps per
 * direction and type, or by walking the bound node's relationships and testing each one. The plan
 * points into the caller's pattern elements, so these must outlive the count.
 */
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_count.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "common/overloaded.hpp"
#include "ombrel/graph/core/pattern_matching/conn_filter.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/core/pattern_matching/rel_predicate.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

namespace conn = core::pattern_matching::conn;
using core::pattern_matching::AnchorSide;
using core::pattern_matching::EdgeDirection;
using storage::Direction;
using storage::InternedKey;

// Relationships a filtered walk passes between two interrupt checks.
constexpr std::uint64_t kWalkCheckStride = 1'048'576;

// An unnamed node is never bound, and a named one missing from the bindings counts as free. The
// first binding with the name wins.
std::optional<std::uint32_t> bound_node(const NodePattern& node, BoundNodes bindings) {
  if (!node.variable) return std::nullopt;
  for (const auto& [name, bound] : bindings) {
    if (name == *node.variable) return bound;
  }
  return std::nullopt;
}

// The comparison comes before the addition because unsigned addition would wrap: with b = 3, any a
// above max - 3 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Calls `ask(type)` once for any type or one type, once per key of a list; stops at the first
// failure.
template <class Ask>
CountOutcome sum_over_types(const core::pattern_matching::ConnTypeFilter& types, Ask ask) {
  // The keys of a list must be distinct, as every answer is added to the total. An empty list
  // gives 0 without asking.
  return std::visit(common::Overloaded{
                        [&](const conn::Any&) { return ask(std::nullopt); },
                        [&](const conn::One& one) { return ask(one.key); },
                        [&](const conn::Many& many) -> CountOutcome {
                          std::uint64_t total = 0;
                          for (const InternedKey key : many.keys) {
                            auto counted = ask(key);
                            if (!counted) return counted;
                            total = saturating_add(total, *counted);
                          }
                          return total;
                        },
                    },
                    types);
}

}  // namespace

bool has_property_map(const std::optional<core::pattern_matching::PropertyMatchers>& properties) {
  return properties.has_value() && !properties->empty();
}

// An arrow is reversed when seen from its last node: an Outgoing pattern bound at its last node is
// walked Incoming, since the stored relationships end there.
WalkDirections walk_directions(EdgeDirection direction, bool anchor_first) {
  switch (direction) {
    case EdgeDirection::Outgoing: return WalkDirections(anchor_first ? Direction::Outgoing : Direction::Incoming);
    case EdgeDirection::Incoming: return WalkDirections(anchor_first ? Direction::Incoming : Direction::Outgoing);
    case EdgeDirection::Both: return WalkDirections::both();
  }
  // Reached only by a value outside the enumerators; the empty range makes a count visit nothing
  // and give 0.
  return {};
}

bool relationship_filter_holds(const core::pattern_matching::RelEdgeFilter& filter, const storage::GraphEdgeRef& e,
                               bool incoming, bool from_first) {
  const dir_graph::EdgeData* record = e.record();
  // Without a record the predicate cannot be evaluated, so the relationship does not match.
  if (record == nullptr) return false;
  // Set when the stored start is the endpoint opposite the filter's anchor, which names the
  // relationship's first (Source) or last (Target) node in the pattern.
  const bool orientation = incoming != ((filter.anchor == AnchorSide::Target) == from_first);
  return core::pattern_matching::eval_nullable(filter.predicate, e.conn_type, orientation, e.source, e.target,
                                               *record) == datatypes::Truth::True;
}

bool edge_filter_passes(const EdgePattern& edge, const storage::GraphEdgeRef& e, bool incoming, bool from_first) {
  return !edge.edge_filter || relationship_filter_holds(*edge.edge_filter, e, incoming, from_first);
}

OneHopTests::OneHopTests(const CypherExecutor& executor, const OneHopCount& count)
    : executor_(executor), count_(count), filter_(*count.edge),
      matcher_{.deadline = executor.deadline,
               .graph = executor.graph,
               .prebound = core::pattern_matching::empty_bindings(),
               .params = executor.params,
               .cancel = executor.cancel} {}

bool OneHopTests::passes(const storage::GraphEdgeRef& e, Direction pass) const {
  const bool incoming = pass == Direction::Incoming;
  // The anchor is the target of a relationship met on the incoming pass, so the peer is its
  // source.
  const std::uint32_t other = incoming ? e.source : e.target;
  if (!filter_.passes(e.conn_type)) return false;
  // An either-way walk has already met the self-loop on its outgoing pass. A one-way pattern makes
  // a single pass and keeps it.
  if (incoming && count_.edge->direction == EdgeDirection::Both && other == count_.anchor) return false;
  if (!node_has_pattern_labels(executor_.graph, other, *count_.peer)) return false;
  if (!edge_filter_passes(*count_.edge, e, incoming, count_.anchor_first)) return false;
  // Property tests come last, so they run only for relationships that passed everything else.
  return !has_property_map(count_.peer->properties) ||
         matcher_.node_matches_properties(other, *count_.peer->properties);
}

bool node_has_pattern_labels(const dir_graph::DirGraph& graph, std::uint32_t node, const NodePattern& pattern) {
  const auto has = [&](const std::string& label) {
    return dir_graph::node_has_label(graph, node, InternedKey::from_name(label));
  };
  // Alternatives replace the single label, which is then ignored. An empty list of alternatives
  // matches no node, while an empty list of extra labels excludes none.
  if (pattern.alt_labels) {
    if (!std::ranges::any_of(*pattern.alt_labels, has)) return false;
  } else if (pattern.node_type && !has(*pattern.node_type)) {
    return false;
  }
  return std::ranges::all_of(pattern.extra_labels, has);
}

std::optional<OneHopCount> plan_one_hop_count(BoundNodes bindings, std::span<const PatternElement> elements,
                                              bool distinct) {
  if (elements.size() != 3) return std::nullopt;
  const auto* first = std::get_if<NodePattern>(&elements[0]);
  const auto* edge = std::get_if<EdgePattern>(&elements[1]);
  const auto* last = std::get_if<NodePattern>(&elements[2]);
  if (first == nullptr || edge == nullptr || last == nullptr) return std::nullopt;
  // Neither way of counting tests the relationship's own property map or follows more than one
  // hop, so such patterns must be refused here.
  if (edge->var_length || has_property_map(edge->properties)) return std::nullopt;
  const std::optional<std::uint32_t> first_node = bound_node(*first, bindings);
  const std::optional<std::uint32_t> last_node = bound_node(*last, bindings);
  // Equal means both ends are bound or neither is. A pattern with the same bound variable at both
  // ends is refused too, so the peer is always free.
  if (first_node.has_value() == last_node.has_value()) return std::nullopt;
  const bool first_bound = first_node.has_value();
  return OneHopCount{.anchor = first_bound ? *first_node : *last_node,
                     .anchor_first = first_bound,
                     .edge = edge,
                     .peer = first_bound ? last : first,
                     .directions = walk_directions(edge->direction, first_bound),
                     .distinct = distinct};
}

bool storage_counts_serve(const dir_graph::DirGraph& graph, const OneHopCount& count) {
  const NodePattern& peer = *count.peer;
  // The storage counts relationships: two of them to one peer add 2, where a distinct count needs
  // 1.
  if (count.distinct || has_property_map(peer.properties) || count.edge->edge_filter) return false;
  if (!peer.extra_labels.empty() || peer.alt_labels) return false;
  if (!peer.node_type || !graph.has_secondary_labels) return true;
  // A label that some node carries as a secondary one goes to the walk, which asks for each peer
  // whether it has the label.
  return !graph.secondary_labels.contains(InternedKey::from_name(*peer.node_type));
}

CountOutcome count_unfiltered_incident_relationships(const CypherExecutor& executor, const OneHopCount& count) {
  return StorageCounts(count).from(executor, count.anchor);
}

// Reads only the peer's single label and the relationship's types and direction, so other tests in
// the pattern are silently left out; storage_counts_serve must have accepted the count first.
StorageCounts::StorageCounts(const OneHopCount& count)
    : types_(count.edge->conn_filter()), directions_(count.directions),
      either_way_(count.edge->direction == EdgeDirection::Both) {
  if (count.peer->node_type) peer_type_ = InternedKey::from_name(*count.peer->node_type);
}

CountOutcome StorageCounts::from(const CypherExecutor& executor, std::uint32_t anchor) const {
  std::uint64_t total = 0;
  for (const Direction direction : directions_) {
    // With one self-loop and two other outgoing relationships, the outgoing pass gives 3 and the
    // incoming pass 0, so the total is 3 and not 4.
    const bool skip_self_loops = either_way_ && direction == Direction::Incoming;
    auto counted = sum_over_types(types_, [&](std::optional<InternedKey> type) {
      return executor.graph.backend.count_edges_filtered(anchor, direction, type, peer_type_, executor.deadline,
                                                         skip_self_loops);
    });
    // One failed direction fails the whole count; the partial total is dropped.
    if (!counted) return counted;
    total = saturating_add(total, *counted);
  }
  return total;
}

CountOutcome count_incident_by_walk(const CypherExecutor& executor, const OneHopCount& count) {
  const auto scope = executor.graph.backend.begin_query();
  const OneHopTests tests(executor, count);
  std::unordered_set<std::uint32_t> peers;
  std::uint64_t total = 0;
  std::uint64_t visited = 0;
  for (const Direction pass : count.directions) {
    for (const storage::GraphEdgeRef& e : executor.graph.backend.edges_directed_filtered(count.anchor, pass,
                                                                                        tests.walk_key())) {
      // The counter runs on across both passes and includes relationships that fail the tests, so
      // a long walk with few matches is still interrupted. The first check falls on the first
      // relationship.
      if (visited++ % kWalkCheckStride == 0) {
        if (auto passed = check_interrupt(executor.interrupt_context()); !passed) {
          return std::unexpected(std::move(passed.error()));
        }
      }
      const std::uint32_t other = pass == Direction::Incoming ? e.source : e.target;
      // A peer already counted needs no further tests. It is inserted only after passing, so a
      // peer that fails through one relationship can still count through another.
      if (count.distinct && peers.contains(other)) continue;
      if (!tests.passes(e, pass)) continue;
      if (count.distinct) {
        peers.insert(other);
      } else {
        ++total;
      }
    }
  }
  return count.distinct ? peers.size() : total;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause

namespace ombrel::graph::languages::cypher::executor {

// An empty optional means the pattern is not one this count handles, which callers must keep apart
// from a count of 0; an error means that counting began and failed.
Outcome<std::optional<std::uint64_t>> CypherExecutor::count_simple_pattern_from_bound(
    std::span<const std::pair<std::string, std::uint32_t>> bindings,
    std::span<const core::pattern_matching::PatternElement> elements,
    bool distinct) const {
  const std::optional<match_clause::OneHopCount> count = match_clause::plan_one_hop_count(bindings, elements, distinct);
  if (!count) return std::nullopt;
  auto counted = match_clause::storage_counts_serve(graph, *count)
                     ? match_clause::count_unfiltered_incident_relationships(*this, *count)
                     : match_clause::count_incident_by_walk(*this, *count);
  if (!counted) return std::unexpected(std::move(counted.error()));
  return *counted;
}

}  // namespace ombrel::graph::languages::cypher::executor
