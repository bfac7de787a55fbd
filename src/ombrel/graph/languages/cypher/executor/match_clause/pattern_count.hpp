#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/core/pattern_matching/conn_filter.hpp"
#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/storage/edge_walk.hpp"
#include "ombrel/graph/storage/walk_types.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// How the count routines of one-hop patterns read a pattern once one end is bound: which end
// anchors the count, which ways to walk from it, and the two ways of counting (the storage's
// relationship counts, or a walk that applies every test).
namespace ombrel::graph::languages::cypher::executor::match_clause {

using core::pattern_matching::EdgePattern;
using core::pattern_matching::NodePattern;
using core::pattern_matching::PatternElement;
// Node variables bound before counting: (name, node index), names compared exactly.
using BoundNodes = std::span<const std::pair<std::string, std::uint32_t>>;
using CountOutcome = std::expected<std::uint64_t, std::string>;

// Whether a pattern element carries property tests (an empty map tests nothing).
bool has_property_map(const std::optional<core::pattern_matching::PropertyMatchers>& properties);

// One or both storage directions, outgoing before incoming; held inline, as counts run per node.
class WalkDirections {
 public:
  WalkDirections() = default;
  explicit WalkDirections(storage::Direction only) : items_{only, only}, size_(1) {}
  static WalkDirections both() {
    WalkDirections d(storage::Direction::Outgoing);
    d.items_[1] = storage::Direction::Incoming;
    d.size_ = 2;
    return d;
  }
  const storage::Direction* begin() const { return items_.data(); }
  const storage::Direction* end() const { return items_.data() + size_; }

 private:
  std::array<storage::Direction, 2> items_{};
  std::size_t size_ = 0;
};

// The walk directions of a relationship of pattern direction `direction` seen from the first
// node (`anchor_first`) or the last: one of them, or outgoing then incoming for either way.
WalkDirections walk_directions(core::pattern_matching::EdgeDirection direction, bool anchor_first);

// A node-relationship-node pattern counted from its bound end. Borrows the pattern.
struct OneHopCount {
  std::uint32_t anchor = 0;
  bool anchor_first = true;
  const EdgePattern* edge = nullptr;
  const NodePattern* peer = nullptr;
  WalkDirections directions;
  bool distinct = false;  // count the distinct peers instead of the relationships
};

// The count of `elements` from the end `bindings` binds; none unless the pattern has three
// elements (node, single relationship without a property map, node) and exactly one end is
// bound.
std::optional<OneHopCount> plan_one_hop_count(BoundNodes bindings, std::span<const PatternElement> elements,
                                              bool distinct);

// Whether the storage's relationship counts answer the count: no distinct, no peer property
// map, alternative or extra labels, no relationship filter, and a peer label that no node
// carries as a secondary label.
bool storage_counts_serve(const dir_graph::DirGraph& graph, const OneHopCount& count);

// The sum of the storage's counts per direction and type (saturating); an either-way pattern
// counts a self-loop once. Fails with the storage's timeout text.
CountOutcome count_unfiltered_incident_relationships(const CypherExecutor& executor, const OneHopCount& count);

// What the storage's counts of a one-hop count ask, read once from the pattern for counting
// from many anchors: the peer's label, the relationship types and the walk directions.
class StorageCounts {
 public:
  explicit StorageCounts(const OneHopCount& count);
  // count_unfiltered_incident_relationships from `anchor` in place of the count's anchor.
  CountOutcome from(const CypherExecutor& executor, std::uint32_t anchor) const;

 private:
  std::optional<storage::InternedKey> peer_type_;
  core::pattern_matching::ConnTypeFilter types_;
  WalkDirections directions_;
  bool either_way_ = false;
};

// The tests of a walk from the anchor on each relationship it meets: the type, the peer's
// labels and property tests, the relationship filter, and for an either-way pattern the
// self-loop met a second time. Borrows the executor and the count.
class OneHopTests {
 public:
  OneHopTests(const CypherExecutor& executor, const OneHopCount& count);
  // The single type's key, which the storage's walk may filter by.
  std::optional<storage::InternedKey> walk_key() const { return filter_.walk_key(); }
  // Whether relationship `e`, met on the walk in direction `pass`, is a match.
  bool passes(const storage::GraphEdgeRef& e, storage::Direction pass) const;

 private:
  const CypherExecutor& executor_;
  const OneHopCount& count_;
  core::pattern_matching::ConnFilter filter_;
  core::pattern_matching::PatternExecutor matcher_;
};

// The count by a walk of the anchor's relationships that applies every test of the pattern.
// Fails with the timeout or cancel text, checked once per 1,048,576 relationships.
CountOutcome count_incident_by_walk(const CypherExecutor& executor, const OneHopCount& count);

// Whether relationship `e`, met on an incoming or outgoing walk from the relationship's first
// node in the pattern (`from_first`) or its last, passes the pattern's relationship filter
// (true without one). A disk relationship is materialised first.
bool edge_filter_passes(const EdgePattern& edge, const storage::GraphEdgeRef& e, bool incoming, bool from_first);
// The same for any filter anchored on the pattern's relationship: whether it holds (True, not
// False or Null) on `e`.
bool relationship_filter_holds(const core::pattern_matching::RelEdgeFilter& filter, const storage::GraphEdgeRef& e,
                               bool incoming, bool from_first);

// Whether node `node` carries the labels of `pattern`: one of its alternatives, else its
// label; then every extra label.
bool node_has_pattern_labels(const dir_graph::DirGraph& graph, std::uint32_t node, const NodePattern& pattern);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
