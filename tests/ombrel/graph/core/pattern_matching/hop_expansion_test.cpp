/*
 * Checks what expanding from one source node reaches, in which order and with which binding. The
 * fixture builds one small graph for each test, and its expand() wraps
 * PatternExecutor::expand_from_node, so a test shapes an edge and a node pattern and compares the
 * answer. The star test at the end builds its own graph and holds hops onto a bound node against
 * the same hop unbound. Each test runs on memory and on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "hop_fixture.hpp"
#include "ombrel/graph/core/pattern_matching/visited_stamps.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using testing::hop_edge;
using testing::hop_node;
using testing::HopGraph;
using testing::HopStorage;

const QueryParams kNoHopParams;

// Keeps the order of the answer and its repeats, so callers that compare exactly also test the
// pass order and the count of parallel edges.
std::vector<std::uint32_t> reached_nodes(const Expansion& found) {
  std::vector<std::uint32_t> nodes;
  for (const auto& [node, binding] : found) nodes.push_back(node);
  return nodes;
}

// Nodes 0..7 of type P, node 8 of type Q. Edges of type T: a self-loop 0->0, a 2-cycle 1->2->1,
// 3->7 with w = 1, two parallel 4->5 (one with w = 2), and 5->8.
class HopShapes : public ::testing::TestWithParam<HopStorage> {
 protected:
  // Node numbers follow the order of these calls, and the tests write them as literals. seal() has
  // to come last, since on disk the edges are only queued until then.
  void SetUp() override {
    for (int i = 0; i < 8; ++i) shape_.node("P");
    // The first node of its own type, so its n is 0 although its number is 8; the target tests use
    // that.
    q_ = shape_.node("Q");
    loop_ = shape_.edge(0, 0, "T");
    shape_.edge(1, 2, "T");
    shape_.edge(2, 1, "T");
    three_seven_ = shape_.edge(3, 7, "T", {{"w", Value::int64(1)}});
    shape_.edge(4, 5, "T", {{"w", Value::int64(2)}});
    shape_.edge(4, 5, "T");
    shape_.edge(5, q_, "T");
    shape_.seal();
  }

  // The limit travels as a flag and a number, so a missing one passes false and 0, not a limit of
  // zero. visited_ is shared by the calls of a test, so an expansion that left marks behind could
  // spoil the next one.
  ExpansionResult expand(std::uint32_t source, const EdgePattern& edge, const NodePattern& target,
                         std::optional<std::uint32_t> bound = std::nullopt, std::optional<std::uint64_t> remaining = std::nullopt) {
    const PatternExecutor executor{.graph = shape_.graph(), .prebound = empty_bindings(), .params = kNoHopParams,
                                   .disk_guard = shape_.graph().backend.begin_query()};
    return executor.expand_from_node(source, edge, target, remaining.has_value(), remaining.value_or(0), bound, visited_);
  }

  HopGraph shape_{GetParam()};
  VisitedStamps visited_;
  std::uint32_t q_ = 0, loop_ = 0, three_seven_ = 0;
};

TEST_P(HopShapes, UnknownOrNoConnectionTypesReachNothing) {
  // All cases hop out of node 1, whose one outgoing edge is 1->2. A list in types overrides type:
  // T with an empty list reaches nothing, NOPE with a list holding T reaches 2. A range from zero
  // yields the source without crossing an edge, so {0, 2} gives {1} even for an unknown type.
  struct Case {
    const char* name;
    std::optional<std::string> type;
    std::optional<std::vector<std::string>> types;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    std::vector<std::uint32_t> reached;
  };
  const Case cases[] = {
      {"unknown type", "NOPE", std::nullopt, std::nullopt, {}},
      {"only unknown types", "NOPE", std::vector<std::string>{"NOPE", "NADA"}, std::nullopt, {}},
      {"an empty type list", "T", std::vector<std::string>{}, std::nullopt, {}},
      {"one known type in the list", "NOPE", std::vector<std::string>{"NOPE", "T"}, std::nullopt, {2}},
      {"unknown type from zero hops", "NOPE", std::nullopt, std::pair<std::uint64_t, std::uint64_t>{0, 2}, {1}},
      {"unknown type from one hop", "NOPE", std::nullopt, std::pair<std::uint64_t, std::uint64_t>{1, 2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EdgePattern edge = hop_edge(c.type, EdgeDirection::Outgoing);
    edge.connection_types = c.types;
    edge.var_length = c.range;
    edge.needs_path_info = false;
    const auto found = expand(1, edge, hop_node());
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(reached_nodes(*found), c.reached);
  }
}

TEST_P(HopShapes, SelfLoopOnceAndTravelDirection) {
  // The loop is the only edge of node 0, so a second entry could only be the same edge found again
  // from its other end.
  const auto loop = expand(0, hop_edge("T", EdgeDirection::Both, "r"), hop_node());
  ASSERT_TRUE(loop);
  ASSERT_EQ(loop->size(), 1u) << "the Incoming pass of an undirected pattern skips the self-loop";
  const auto& loop_edge = std::get<binding::Edge>(loop->front().second);
  EXPECT_EQ(loop_edge.from, 0u);
  EXPECT_EQ(loop_edge.to, 0u);
  EXPECT_EQ(loop_edge.edge, loop_);

  const auto incoming = expand(7, hop_edge("T", EdgeDirection::Incoming, "r"), hop_node());
  ASSERT_TRUE(incoming);
  ASSERT_EQ(reached_nodes(*incoming), (std::vector<std::uint32_t>{3}));
  const auto& edge = std::get<binding::Edge>(incoming->front().second);
  EXPECT_EQ(edge.connection_type, InternedKey::from_name("T"));
  EXPECT_EQ(edge.from, 7u) << "from and to follow the travel, not the stored direction";
  EXPECT_EQ(edge.to, 3u);
  EXPECT_EQ(edge.edge, three_seven_);
}

TEST_P(HopShapes, RelationshipFiltersAndMatchersDropEdges) {
  // No edge has this property, so the comparison gives null. Negating null is still null, not
  // true, which is why both the plain and the negated filter drop the edge.
  const auto missing = RelEdgePredicate(rel::Property{"missing", PropOp::Eq, Value::int64(1)});
  // Node 3 has the one edge 3->7, so kept says whether it passes. The anchor decides which end is
  // the peer: from the source it is 7, the edge's end, and from the target it is 3, its start, so
  // EndNodeIsPeer fails.
  struct Case {
    const char* name;
    std::uint32_t source;
    std::optional<RelEdgeFilter> filter;
    std::optional<PropertyMatchers> matchers;
    std::size_t kept;
  };
  const Case cases[] = {
      {"filter true", 3, RelEdgeFilter{rel::Property{"w", PropOp::Eq, Value::int64(1)}, AnchorSide::Source}, {}, 1},
      {"filter false", 3, RelEdgeFilter{rel::Property{"w", PropOp::Gt, Value::int64(5)}, AnchorSide::Source}, {}, 0},
      {"filter null", 3, RelEdgeFilter{missing, AnchorSide::Source}, {}, 0},
      {"negated null", 3, RelEdgeFilter{rel::Not{missing}, AnchorSide::Source}, {}, 0},
      {"peer is the end going out", 3, RelEdgeFilter{rel::EndNodeIsPeer{}, AnchorSide::Source}, {}, 1},
      {"peer anchored at the target", 3, RelEdgeFilter{rel::EndNodeIsPeer{}, AnchorSide::Target}, {}, 0},
      {"matcher holds", 3, std::nullopt, PropertyMatchers{{"w", matcher::Equals{Value::int64(1)}}}, 1},
      {"matcher on a missing property", 3, std::nullopt, PropertyMatchers{{"missing", matcher::LessThan{Value::int64(9)}}}, 0},
      {"one of two parallel edges", 4, std::nullopt, PropertyMatchers{{"w", matcher::GreaterOrEqual{Value::int64(2)}}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EdgePattern edge = hop_edge("T", EdgeDirection::Outgoing, "r");
    edge.edge_filter = c.filter;
    edge.properties = c.matchers;
    const auto found = expand(c.source, edge, hop_node());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), c.kept);
  }
}

TEST_P(HopShapes, TargetTestsBoundTargetAndRemaining) {
  // The edge 5->8 leads to a Q with n = 0: the label fails and the property holds. Skipping the
  // type check lets it through, and asking for n = 5 then drops it by the property alone.
  NodePattern q_with_n0 = hop_node("b", "P");
  q_with_n0.properties = PropertyMatchers{{"n", matcher::Equals{Value::int64(0)}}};
  EdgePattern out = hop_edge("T", EdgeDirection::Outgoing);
  EXPECT_TRUE(expand(5, out, q_with_n0)->empty()) << "node 8 is a Q";
  out.skip_target_type_check = true;
  EXPECT_EQ(reached_nodes(*expand(5, out, q_with_n0)), (std::vector<std::uint32_t>{q_})) << "labels skipped";
  q_with_n0.properties = PropertyMatchers{{"n", matcher::Equals{Value::int64(5)}}};
  EXPECT_TRUE(expand(5, out, q_with_n0)->empty()) << "the property test is never skipped";

  // The Outgoing pass finds 8, then the Incoming pass finds 4 once for each parallel edge. Binding
  // the target keeps the entries that reach it, repeats included.
  const EdgePattern both = hop_edge("T", EdgeDirection::Both, "r");
  EXPECT_EQ(reached_nodes(*expand(5, both, hop_node())), (std::vector<std::uint32_t>{q_, 4, 4}));
  EXPECT_EQ(reached_nodes(*expand(5, both, hop_node(), 4)), (std::vector<std::uint32_t>{4, 4}));
  EXPECT_EQ(reached_nodes(*expand(5, both, hop_node(), q_)), (std::vector<std::uint32_t>{q_}));

  // The limit counts accepted targets, not edges looked at: 8 comes first but is no P, so the one
  // place goes to 4.
  const auto first = expand(5, both, hop_node(std::nullopt, "P"), std::nullopt, 1);
  ASSERT_EQ(reached_nodes(*first), (std::vector<std::uint32_t>{4})) << "the first P in pass order";
  EXPECT_EQ(expand(5, both, hop_node(std::nullopt, "P"), std::nullopt, 2)->size(), 2u);
}

TEST_P(HopShapes, AnonymousHopsOnDiskGiveNodeReferences) {
  // The two patterns differ only in the variable, so that alone decides the kind of binding.
  EdgePattern anonymous = hop_edge("T", EdgeDirection::Both);
  anonymous.needs_path_info = false;
  EdgePattern named = anonymous;
  named.variable = "r";
  const auto peers = expand(5, anonymous, hop_node());
  const auto edges = expand(5, named, hop_node());
  ASSERT_TRUE(peers && edges);
  EXPECT_EQ(reached_nodes(*peers), reached_nodes(*edges));
  EXPECT_EQ(reached_nodes(*peers), (std::vector<std::uint32_t>{q_, 4, 4}));
  const bool disk = GetParam() == HopStorage::Disk;
  for (const auto& [node, binding] : *peers) EXPECT_EQ(std::holds_alternative<binding::NodeRef>(binding), disk);
  for (const auto& [node, binding] : *edges) EXPECT_TRUE(std::holds_alternative<binding::Edge>(binding));
}

// The relationship ids of the answer, sorted: a hop onto a bound node may find them in the
// order of either end.
std::vector<std::uint32_t> edge_ids(const Expansion& found) {
  std::vector<std::uint32_t> ids;
  // Needs a hop with a named edge, as std::get throws when the binding is not an Edge.
  for (const auto& [node, binding] : found) ids.push_back(std::get<binding::Edge>(binding).edge);
  std::ranges::sort(ids);
  return ids;
}

// A hub with many relationships beside a node with few: a hop from either onto the other,
// the other bound, finds what the same hop unbound finds reaching it, read from whichever end
// ends first.
TEST_P(HopShapes, AHopOntoABoundNodeFindsWhatTheUnboundHopFindsThere) {
  HopGraph star(GetParam());
  const std::uint32_t hub = star.node("P");
  const std::uint32_t few = star.node("P");
  // The hub ends up with 42 outgoing T edges, while few has two outgoing and three incoming, so
  // the shorter end to read depends on the pair and the direction.
  for (int i = 0; i < 40; ++i) star.edge(hub, star.node("P"), "T");
  star.edge(hub, few, "T");
  star.edge(hub, few, "T", {{"w", Value::int64(2)}});
  star.edge(few, hub, "T");
  star.edge(few, few, "T");
  // Joins the same two nodes under another type, so a read from either end that ignored the type
  // would return one edge too many.
  star.edge(few, hub, "U");
  star.seal();
  const PatternExecutor executor{.graph = star.graph(), .prebound = empty_bindings(), .params = kNoHopParams,
                                 .disk_guard = star.graph().backend.begin_query()};
  NodePattern tested = hop_node("b", "P");
  tested.properties = PropertyMatchers{{"n", matcher::GreaterOrEqual{Value::int64(0)}}};
  for (const EdgeDirection direction : {EdgeDirection::Outgoing, EdgeDirection::Incoming, EdgeDirection::Both}) {
    for (const auto& [source, bound] : {std::pair{hub, few}, std::pair{few, hub}, std::pair{few, few}}) {
      for (const NodePattern& target : {hop_node("b"), tested, hop_node("b", "Q")}) {
        SCOPED_TRACE(::testing::Message() << "direction " << static_cast<int>(direction) << ", " << source << " onto "
                                        << bound << ", " << debug_string(target));
        const EdgePattern edge = hop_edge("T", direction, "r");
        auto unbound = executor.expand_from_node(source, edge, target, false, 0, std::nullopt, visited_);
        ASSERT_TRUE(unbound.has_value());
        // What remains is the expected answer. For hub onto few under Both it is three edges, two
        // out and one back.
        std::erase_if(*unbound, [bound](const auto& found) { return found.first != bound; });
        const auto onto = executor.expand_from_node(source, edge, target, false, 0, bound, visited_);
        ASSERT_TRUE(onto.has_value());
        EXPECT_EQ(edge_ids(*onto), edge_ids(*unbound));
        for (const auto& [node, binding] : *onto) {
          EXPECT_EQ(node, bound);
          EXPECT_EQ(std::get<binding::Edge>(binding).from, source) << "bound in the direction of travel";
        }
        // With a limit of 1, hub onto few going out stops at one of its two edges; a Q target,
        // which the star lacks, still gives 0.
        const auto one = executor.expand_from_node(source, edge, target, true, 1, bound, visited_);
        EXPECT_EQ(one->size(), std::min<std::size_t>(1, unbound->size())) << "the limit holds";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, HopShapes, ::testing::Values(HopStorage::Memory, HopStorage::Disk),
                         [](const auto& info) { return testing::hop_storage_label(info.param); });

}  // namespace
}  // namespace ombrel::graph::core::pattern_matching
