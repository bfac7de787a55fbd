#include "ombrel/graph/languages/cypher/executor/match_clause/relationship_pass.hpp"

#include <algorithm>

#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_count.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

namespace pm = core::pattern_matching;
using storage::Direction;
using storage::InternedKey;

// Relationship slots a chunk of the pass reads, between two interrupt checks.
constexpr std::size_t kSlotChunk = 65'536;
// Anchors and relationships the walks pass between two interrupt checks.
constexpr std::uint64_t kWalkCheckMask = 4095;

// A node that is no anchor of a per-anchor pass.
constexpr std::uint32_t kNotAnchor = 0xFFFFFFFFu;
// A step of a walk lands on a slot at random and costs about as much as reading this many
// slots in order: a pass pays once the walks would step over a quarter of the slots.
constexpr std::uint64_t kWalkStepsPerSlotRead = 4;

// The ends of the pattern a node may stand for, as bits of its mark.
constexpr std::uint8_t kAnchorEnd = 1;
constexpr std::uint8_t kOtherEnd = 2;

// Whether a node passes a node pattern's labels and property tests.
class EndJudge {
 public:
  explicit EndJudge(const CypherExecutor& executor)
      : graph_(executor.graph),
        matcher_{.deadline = executor.deadline,
                 .graph = executor.graph,
                 .prebound = pm::empty_bindings(),
                 .params = executor.params,
                 .cancel = executor.cancel} {}

  bool passes(std::uint32_t node, const pm::NodePattern& pattern) const {
    if (!node_has_pattern_labels(graph_, node, pattern)) return false;
    return !has_property_map(pattern.properties) || matcher_.node_matches_properties(node, *pattern.properties);
  }

 private:
  const dir_graph::DirGraph& graph_;
  pm::PatternExecutor matcher_;
};

// The nodes that may carry the pattern's labels: its one label's nodes (a secondary label's
// too), else every node.
std::vector<std::uint32_t> label_candidates(const dir_graph::DirGraph& graph, const pm::NodePattern& pattern) {
  if (pattern.node_type && !pattern.alt_labels) return dir_graph::nodes_with_label(graph, *pattern.node_type);
  std::vector<std::uint32_t> nodes;
  for (const std::uint32_t node : graph.backend.node_indices()) nodes.push_back(node);
  return nodes;
}

// The group of relationship `e`: the first band test that holds, else the last group.
std::size_t band_of(BandTests bands, const storage::GraphEdgeRef& e, bool incoming, bool from_first) {
  std::size_t band = 0;
  while (band < bands.size() && !relationship_filter_holds(bands[band], e, incoming, from_first)) ++band;
  return band;
}

// How the walk from the anchor end meets each relationship: its one direction.
Direction walk_direction(const RelationshipPattern& pattern, bool anchor_first) {
  return *walk_directions(pattern.edge->direction, anchor_first).begin();
}

// One mark a node slot: kAnchorEnd for the anchors, kOtherEnd for the nodes the other end's
// tests pass.
std::vector<std::uint8_t> end_marks(const CypherExecutor& executor, const pm::NodePattern& other,
                                    std::span<const std::uint32_t> anchors) {
  std::vector<std::uint8_t> marks(executor.graph.backend.node_slot_bound(), 0);
  for (const std::uint32_t node : anchors) marks[node] |= kAnchorEnd;
  for (const std::uint32_t node : judged_nodes(executor, other)) marks[node] |= kOtherEnd;
  return marks;
}

// One mark a node slot, 1 for the nodes that pass the node pattern's labels and property
// tests: judged_nodes as marks, with no list to sort.
std::vector<std::uint8_t> passing_nodes(const CypherExecutor& executor, const pm::NodePattern& node, std::size_t bound) {
  std::vector<std::uint8_t> marks(bound, 0);
  const bool label_alone = node.node_type && !node.alt_labels && node.extra_labels.empty();
  const bool judged = !label_alone || has_property_map(node.properties);
  const EndJudge judge(executor);
  for (const std::uint32_t candidate : label_candidates(executor.graph, node)) {
    if (!judged || judge.passes(candidate, node)) marks[candidate] = 1;
  }
  return marks;
}

// What every chunk of one pass reads. Borrows all of it.
struct SlotPass {
  std::span<const storage::StableGraph::EdgeSlot> slots;
  std::span<const std::uint8_t> marks;
  const pm::EdgePattern& edge;
  InternedKey type;
  bool incoming = false;  // the walk from the anchor meets the relationships incoming
  bool anchor_first = true;
  BandTests bands;
};

GroupCounts count_chunk(const SlotPass& pass, std::size_t first, std::size_t end) {
  GroupCounts counts(pass.bands.size() + 1, 0);
  for (std::size_t i = first; i < end; ++i) {
    const storage::StableGraph::EdgeSlot& slot = pass.slots[i];
    if (!slot.live() || slot.data.conn_type != pass.type) continue;
    const std::uint32_t near = pass.incoming ? slot.target : slot.source;
    const std::uint32_t far = pass.incoming ? slot.source : slot.target;
    if ((pass.marks[near] & kAnchorEnd) == 0 || (pass.marks[far] & kOtherEnd) == 0) continue;
    const storage::GraphEdgeRef e{&slot.data, slot.data.conn_type, slot.source, slot.target,
                                  static_cast<std::uint32_t>(i), nullptr};
    if (!edge_filter_passes(pass.edge, e, pass.incoming, pass.anchor_first)) continue;
    ++counts[band_of(pass.bands, e, pass.incoming, pass.anchor_first)];
  }
  return counts;
}

GroupCounts summed(std::span<const GroupCounts> parts, std::size_t groups) {
  GroupCounts total(groups, 0);
  for (const GroupCounts& part : parts) {
    for (std::size_t g = 0; g < groups; ++g) total[g] += part[g];
  }
  return total;
}

}  // namespace

std::optional<RelationshipPattern> relationship_pattern(std::span<const pm::PatternElement> elements) {
  if (elements.size() != 3) return std::nullopt;
  const auto* first = std::get_if<pm::NodePattern>(&elements[0]);
  const auto* edge = std::get_if<pm::EdgePattern>(&elements[1]);
  const auto* last = std::get_if<pm::NodePattern>(&elements[2]);
  if (first == nullptr || edge == nullptr || last == nullptr) return std::nullopt;
  if (!first->label_params.empty() || !last->label_params.empty()) return std::nullopt;
  if (!edge->connection_type || edge->connection_types || !edge->type_params.empty() || edge->var_length ||
      has_property_map(edge->properties) || edge->direction == pm::EdgeDirection::Both) {
    return std::nullopt;
  }
  return RelationshipPattern{first, edge, last};
}

bool relationship_pass_serves(const CypherExecutor& executor, std::uint64_t anchors) {
  const auto& backend = executor.graph.backend;
  return backend.node_table() != nullptr && anchors * 4 >= backend.node_count();
}

std::vector<std::uint32_t> judged_nodes(const CypherExecutor& executor, const pm::NodePattern& node) {
  std::vector<std::uint32_t> nodes = label_candidates(executor.graph, node);
  // A label's nodes carry it: only further labels and property tests are judged.
  const bool label_alone = node.node_type && !node.alt_labels && node.extra_labels.empty();
  if (!label_alone || has_property_map(node.properties)) {
    const EndJudge judge(executor);
    std::erase_if(nodes, [&](std::uint32_t candidate) { return !judge.passes(candidate, node); });
  }
  std::ranges::sort(nodes);
  const auto repeated = std::ranges::unique(nodes);
  nodes.erase(repeated.begin(), repeated.end());
  return nodes;
}

GroupCountsOutcome count_by_relationship_pass(const CypherExecutor& executor, const RelationshipPattern& pattern,
                                        bool anchor_first, std::span<const std::uint32_t> anchors, BandTests bands) {
  const storage::StableGraph& table = *executor.graph.backend.node_table();
  const std::vector<std::uint8_t> marks = end_marks(executor, anchor_first ? *pattern.last : *pattern.first, anchors);
  const SlotPass pass{.slots = table.edge_slots(),
                      .marks = marks,
                      .edge = *pattern.edge,
                      .type = InternedKey::from_name(*pattern.edge->connection_type),
                      .incoming = walk_direction(pattern, anchor_first) == Direction::Incoming,
                      .anchor_first = anchor_first,
                      .bands = bands};
  const std::size_t chunks = (pass.slots.size() + kSlotChunk - 1) / kSlotChunk;
  auto parts = core::parallel::map_chunks(core::parallel::pool(), chunks, [&](std::size_t chunk) -> GroupCountsOutcome {
    if (auto passed = check_interrupt(executor.interrupt_context()); !passed) {
      return std::unexpected(std::move(passed.error()));
    }
    const std::size_t first = chunk * kSlotChunk;
    return count_chunk(pass, first, std::min(first + kSlotChunk, pass.slots.size()));
  });
  if (!parts) return std::unexpected(std::move(parts.error()));
  return summed(*parts, bands.size() + 1);
}

std::expected<std::vector<std::uint64_t>, std::string> count_per_anchor_by_relationship_pass(
    const CypherExecutor& executor, const RelationshipPattern& pattern, bool anchor_first,
    std::span<const std::uint32_t> anchors) {
  const std::span<const storage::StableGraph::EdgeSlot> slots = executor.graph.backend.node_table()->edge_slots();
  const std::size_t bound = executor.graph.backend.node_slot_bound();
  // Each anchor node's first position in `anchors`, where its count is kept.
  std::vector<std::uint32_t> position(bound, kNotAnchor);
  for (std::size_t i = anchors.size(); i-- > 0;) position[anchors[i]] = static_cast<std::uint32_t>(i);
  const std::vector<std::uint8_t> other = passing_nodes(executor, anchor_first ? *pattern.last : *pattern.first, bound);
  const InternedKey type = InternedKey::from_name(*pattern.edge->connection_type);
  const bool incoming = walk_direction(pattern, anchor_first) == Direction::Incoming;
  const bool filtered = pattern.edge->edge_filter.has_value();
  std::vector<std::uint64_t> counts(anchors.size(), 0);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i % kSlotChunk == 0) {
      if (auto passed = check_interrupt(executor.interrupt_context()); !passed) {
        return std::unexpected(std::move(passed.error()));
      }
    }
    const storage::StableGraph::EdgeSlot& slot = slots[i];
    if (!slot.live() || slot.data.conn_type != type) continue;
    const std::uint32_t at = position[incoming ? slot.target : slot.source];
    if (at == kNotAnchor || other[incoming ? slot.source : slot.target] == 0) continue;
    if (filtered) {
      const storage::GraphEdgeRef e{&slot.data, slot.data.conn_type, slot.source, slot.target,
                                    static_cast<std::uint32_t>(i), nullptr};
      if (!edge_filter_passes(*pattern.edge, e, incoming, anchor_first)) continue;
    }
    ++counts[at];
  }
  for (std::size_t i = 0; i < anchors.size(); ++i) counts[i] = counts[position[anchors[i]]];
  return counts;
}

bool relationship_pass_pays(const CypherExecutor& executor, std::uint64_t walked) {
  const storage::StableGraph* table = executor.graph.backend.node_table();
  return table != nullptr && walked * kWalkStepsPerSlotRead >= table->edge_slots().size();
}

GroupCountsOutcome count_by_walks(const CypherExecutor& executor, const RelationshipPattern& pattern, bool anchor_first,
                            std::span<const std::uint32_t> anchors, BandTests bands) {
  const auto scope = executor.graph.backend.begin_query();
  const Direction direction = walk_direction(pattern, anchor_first);
  const OneHopCount count{.anchor = 0,
                          .anchor_first = anchor_first,
                          .edge = pattern.edge,
                          .peer = anchor_first ? pattern.last : pattern.first,
                          .directions = WalkDirections(direction),
                          .distinct = false};
  const OneHopTests tests(executor, count);
  const bool incoming = direction == Direction::Incoming;
  GroupCounts counts(bands.size() + 1, 0);
  std::uint64_t visited = 0;
  const auto checked = [&] {
    if ((visited++ & kWalkCheckMask) != 0) return Outcome<void>{};
    return check_interrupt(executor.interrupt_context());
  };
  for (const std::uint32_t anchor : anchors) {
    if (auto passed = checked(); !passed) return std::unexpected(std::move(passed.error()));
    for (const storage::GraphEdgeRef& e : executor.graph.backend.edges_directed_filtered(anchor, direction,
                                                                                        tests.walk_key())) {
      if (auto passed = checked(); !passed) return std::unexpected(std::move(passed.error()));
      if (!tests.passes(e, direction)) continue;
      ++counts[band_of(bands, e, incoming, anchor_first)];
    }
  }
  return counts;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
