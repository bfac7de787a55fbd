/*
 * Expands variable-length edge patterns from one source node and checks the visited memory that
 * successive searches share. An expansion works in one of two ways: it reports each reachable
 * endpoint once with its hop count, or it enumerates trails, which never use a relationship twice,
 * and records their edges. The tests tell the two apart by whether the steps are filled. In the
 * parameterised suite a test adds nodes and edges, and the expand helper then seals the graph and
 * runs the search.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "hop_fixture.hpp"
#include "ombrel/graph/core/pattern_matching/visited_stamps.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using testing::hop_edge;
using testing::hop_node;
using testing::HopGraph;
using testing::HopStorage;
using Range = std::pair<std::uint64_t, std::uint64_t>;

const QueryParams kNoRangeParams;

// Sets needs_path_info in either case, because a fresh EdgePattern has it true, which would select
// trail enumeration everywhere.
EdgePattern range_edge(Range range, EdgeDirection direction, bool path_info = false) {
  EdgePattern edge = hop_edge("T", direction);
  edge.var_length = range;
  edge.needs_path_info = path_info;
  return edge;
}

// (node, hops, steps' edges) of each result.
struct RangeHit {
  std::uint32_t node;
  std::uint32_t hops;
  std::vector<std::uint32_t> edges;
  bool operator==(const RangeHit&) const = default;
  // Orders by node, then hops, then edges, so that a test can sort hits when it does not want to
  // fix the order in which they are found.
  bool operator<(const RangeHit& other) const {
    return std::tie(node, hops, edges) < std::tie(other.node, other.hops, other.edges);
  }
};

// Checks two rules on the way: the node of each pair is the end of its path, and the steps are
// either absent or exactly as many as the hops. Outside zero-length results, empty edges therefore
// mark a distinct-endpoint hit.
std::vector<RangeHit> range_hits(const Expansion& found) {
  std::vector<RangeHit> hits;
  for (const auto& [node, binding] : found) {
    const auto& path = std::get<binding::VarPath>(binding);
    EXPECT_EQ(path.end, node);
    RangeHit hit{node, path.hops, {}};
    for (const PathHop& step : path.steps) hit.edges.push_back(step.edge);
    EXPECT_TRUE(hit.edges.empty() || hit.edges.size() == path.hops);
    hits.push_back(std::move(hit));
  }
  return hits;
}

class RangeShapes : public ::testing::TestWithParam<HopStorage> {
 protected:
  // An absent limit is passed as the flag false with a placeholder 0, so 0 doesn't mean "no
  // results" here. Sealing comes before the executor and its disk guard are created, and runs on
  // each call, so a test may add edges between two searches.
  ExpansionResult expand(std::uint32_t source, const EdgePattern& edge, const NodePattern& target = hop_node(),
                         std::optional<std::uint64_t> remaining = std::nullopt,
                         std::optional<core::budget::MatchCeiling> ceiling = std::nullopt) {
    graph_.seal();
    const PatternExecutor executor{.graph = graph_.graph(), .prebound = empty_bindings(), .params = kNoRangeParams,
                                   .ceiling = std::move(ceiling), .disk_guard = graph_.graph().backend.begin_query()};
    return executor.expand_from_node(source, edge, target, remaining.has_value(), remaining.value_or(0), std::nullopt,
                                     visited_);
  }
  // A failed expansion is recorded as a test failure and becomes an empty list. Tests that expect
  // an error have to call expand directly.
  std::vector<RangeHit> hits(std::uint32_t source, const EdgePattern& edge, const NodePattern& target = hop_node(),
                             std::optional<std::uint64_t> remaining = std::nullopt) {
    const auto found = expand(source, edge, target, remaining);
    EXPECT_TRUE(found) << found.error();
    return found ? range_hits(*found) : std::vector<RangeHit>{};
  }

  HopGraph graph_{GetParam()};
  // Kept across the calls of one test, so that later searches run on memory that earlier ones have
  // used.
  VisitedStamps visited_;
};

TEST_P(RangeShapes, RangeBoundsAndTheZeroLengthResult) {
  const std::uint32_t a = graph_.node("P"), b = graph_.node("P"), c = graph_.node("P");
  graph_.edge(a, b, "T");
  graph_.edge(b, c, "T");
  const NodePattern q = hop_node(std::nullopt, "Q");
  NodePattern implied_q = q;
  // A maximum below the minimum yields nothing, in either mode, and is not an error.
  EXPECT_TRUE(hits(a, range_edge({1, 0}, EdgeDirection::Outgoing)).empty());
  EXPECT_TRUE(hits(a, range_edge({1, 0}, EdgeDirection::Outgoing, true)).empty());
  EXPECT_EQ(hits(a, range_edge({0, 0}, EdgeDirection::Outgoing)), (std::vector<RangeHit>{{a, 0, {}}}));
  EXPECT_EQ(hits(a, range_edge({0, 0}, EdgeDirection::Both, true)), (std::vector<RangeHit>{{a, 0, {}}}));
  // Zero hops end at the source itself, which must satisfy the target pattern too; a has label P,
  // not Q.
  EXPECT_TRUE(hits(a, range_edge({0, 0}, EdgeDirection::Outgoing), q).empty());
  // With the type check skipped, b and c are reported although they are labelled P. Only a is
  // missing: no edge leads to it in the zero-length result, so its label is still tested.
  EdgePattern implied = range_edge({0, 2}, EdgeDirection::Outgoing);
  implied.skip_target_type_check = true;
  EXPECT_EQ(hits(a, implied, q), (std::vector<RangeHit>{{b, 1, {}}, {c, 2, {}}}))
      << "labels are tested at zero hops only";
  EXPECT_EQ(hits(a, range_edge({1, 5}, EdgeDirection::Outgoing), q), (std::vector<RangeHit>{}));
}

// Two parallel edges lead from a to b. Distinct endpoints report b once, trails report it once for
// each edge, and the edge lists keep those two apart.
TEST_P(RangeShapes, DistinctEndpointsOncePerNodeTrailsOncePerTrail) {
  const std::uint32_t a = graph_.node("P"), b = graph_.node("P"), c = graph_.node("P");
  const std::uint32_t ab1 = graph_.edge(a, b, "T"), ab2 = graph_.edge(a, b, "T"), ac = graph_.edge(a, c, "T");
  auto distinct = hits(a, range_edge({1, 1}, EdgeDirection::Outgoing));
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(distinct, (std::vector<RangeHit>{{b, 1, {}}, {c, 1, {}}}));
  auto trails = hits(a, range_edge({1, 1}, EdgeDirection::Outgoing, true));
  std::sort(trails.begin(), trails.end());
  EXPECT_EQ(trails, (std::vector<RangeHit>{{b, 1, {ab1}}, {b, 1, {ab2}}, {c, 1, {ac}}}));
}

TEST_P(RangeShapes, DirectedCycleReachesTheSourceAgain) {
  const std::uint32_t a = graph_.node("P"), b = graph_.node("P");
  graph_.edge(a, b, "T");
  graph_.edge(b, a, "T");
  // The source isn't treated as visited from the start when the minimum is one: a comes back at
  // two hops. The third hop would reach b again, which is already reported.
  EXPECT_EQ(hits(a, range_edge({1, 3}, EdgeDirection::Outgoing)), (std::vector<RangeHit>{{b, 1, {}}, {a, 2, {}}}));
  EXPECT_EQ(hits(a, range_edge({0, 3}, EdgeDirection::Outgoing)), (std::vector<RangeHit>{{a, 0, {}}, {b, 1, {}}}))
      << "from zero hops the source is reported once";
}

TEST_P(RangeShapes, UndirectedClosedTrailNeedsASecondRelationship) {
  const std::uint32_t a = graph_.node("P"), b = graph_.node("P");
  graph_.edge(a, b, "T");
  // Going a-b-a over a single edge would use it twice, so the source is not an endpoint yet. The
  // parallel edge added next gives a way back.
  EXPECT_EQ(hits(a, range_edge({1, 2}, EdgeDirection::Both)), (std::vector<RangeHit>{{b, 1, {}}}));
  graph_.edge(a, b, "T");
  // The source stands first although it is two hops away, so this order is part of what the
  // comparison fixes.
  EXPECT_EQ(hits(a, range_edge({1, 2}, EdgeDirection::Both)), (std::vector<RangeHit>{{a, 2, {}}, {b, 1, {}}}));
  EXPECT_EQ(hits(a, range_edge({1, 1}, EdgeDirection::Both)), (std::vector<RangeHit>{{b, 1, {}}}))
      << "one hop cannot close a trail without a self-loop";
}

TEST_P(RangeShapes, ProbeOverItsBudgetFallsBackToTrails) {
  const std::uint32_t a = graph_.node("P"), b = graph_.node("P");
  const std::uint32_t ab = graph_.edge(a, b, "T");
  // Gives b just over ten thousand dead-end neighbours, so the search for a way back to a grows
  // past its budget without finding one.
  for (int i = 0; i < 10'001; ++i) graph_.edge(b, graph_.node("P"), "T");
  const auto found = hits(a, range_edge({1, 3}, EdgeDirection::Both));
  // One hit for b and 10,001 for the leaves at two hops. Leaves lead nowhere else, so three hops
  // add nothing.
  ASSERT_EQ(found.size(), 10'002u);
  EXPECT_EQ(found.front(), (RangeHit{b, 1, {ab}}));
  EXPECT_TRUE(std::all_of(found.begin(), found.end(), [](const RangeHit& hit) { return !hit.edges.empty(); }))
      << "trail enumeration records the steps";
}

// Undirected, the triangle can be walked both ways round, so a is closed by two different trails
// of three hops. The expected lists are compared unsorted, which fixes the order: shorter trails
// come first.
TEST_P(RangeShapes, TriangleTrailsNeverRepeatARelationship) {
  const std::uint32_t a = graph_.node("P"), b = graph_.node("P"), c = graph_.node("P");
  const std::uint32_t ab = graph_.edge(a, b, "T"), bc = graph_.edge(b, c, "T"), ca = graph_.edge(c, a, "T");
  EXPECT_EQ(hits(a, range_edge({1, 3}, EdgeDirection::Both, true)),
            (std::vector<RangeHit>{{b, 1, {ab}}, {c, 1, {ca}}, {c, 2, {ab, bc}}, {b, 2, {ca, bc}},
                                   {a, 3, {ab, bc, ca}}, {a, 3, {ca, bc, ab}}}));
  // No path information is requested here, yet the edges are filled in. Outgoing edges allow only
  // one way round, which leaves one trail each for two and three hops.
  EXPECT_EQ(hits(a, range_edge({2, 3}, EdgeDirection::Outgoing)),
            (std::vector<RangeHit>{{c, 2, {ab, bc}}, {a, 3, {ab, bc, ca}}}))
      << "a minimum above one enumerates trails";
}

TEST_P(RangeShapes, LimitsAndTheRowCeiling) {
  const std::uint32_t a = graph_.node("P"), b = graph_.node("P");
  for (int i = 0; i < 4; ++i) graph_.edge(a, b, "T");
  for (const bool path_info : {false, true}) {
    SCOPED_TRACE(path_info ? "trails" : "distinct endpoints");
    // The zero-length result counts against the limit, so with a limit of 1 it takes the only
    // place.
    EXPECT_EQ(hits(a, range_edge({0, 3}, EdgeDirection::Both, path_info), hop_node(), 1),
              (std::vector<RangeHit>{{a, 0, {}}}));
    EXPECT_EQ(hits(a, range_edge({1, 3}, EdgeDirection::Outgoing, path_info), hop_node(), 1).size(), 1u);
  }
  // Four parallel edges give 4 + 12 + 24 + 24 = 64 trails of one to four hops, well above the
  // ceiling of 10. The error names 11, the first count above it, so enumeration stops there
  // instead of finishing.
  const core::budget::MatchCeiling ceiling{"MATCH expansion", 10};
  const auto trails = expand(a, range_edge({1, 4}, EdgeDirection::Both, true), hop_node(), std::nullopt, ceiling);
  ASSERT_FALSE(trails);
  EXPECT_EQ(trails.error(), ceiling.exceeded(11));
  // Only a and b can be endpoints here, however many trails lead to them.
  EXPECT_TRUE(expand(a, range_edge({1, 4}, EdgeDirection::Both), hop_node(), std::nullopt, ceiling))
      << "distinct endpoints are not bounded by the ceiling";
}

INSTANTIATE_TEST_SUITE_P(Storages, RangeShapes, ::testing::Values(HopStorage::Memory, HopStorage::Disk),
                         [](const auto& info) { return testing::hop_storage_label(info.param); });

// Runs each search twice, once on reused and once on fresh memory, and requires the same hits in
// the same order. More than 255 searches are needed to get past the wrap.
TEST(VisitedStamps, ThreeHundredSearchesAnswerAsFreshMemory) {
  // 255 separate triangles, search s starting in triangle s % 255: after the stamp wraps, a
  // search meets the marks the same stamp left 255 searches before unless the array was cleared.
  HopGraph triangles(HopStorage::Memory);
  constexpr std::uint32_t kTriangles = 255;
  for (std::uint32_t i = 0; i < 3 * kTriangles; ++i) triangles.node("P");
  for (std::uint32_t t = 0; t < kTriangles; ++t) {
    // The remainder closes the triangle: for t = 1 the edges are 3 to 4, 4 to 5 and 5 to 3.
    for (std::uint32_t k = 0; k < 3; ++k) triangles.edge(3 * t + k, 3 * t + (k + 1) % 3, "T");
  }
  const PatternExecutor executor{.graph = triangles.graph(), .prebound = empty_bindings(), .params = kNoRangeParams};
  const EdgePattern edge = range_edge({1, 6}, EdgeDirection::Outgoing);
  VisitedStamps reused;
  for (std::uint32_t search = 0; search < 300; ++search) {
    SCOPED_TRACE(search);
    // Mixes limited and unlimited searches on the same memory. The limit of 150 is far above the
    // three hits of a triangle, so it never cuts a result short.
    const bool limited = search % 3 == 0;
    const std::uint32_t source = 3 * (search % kTriangles);
    VisitedStamps fresh;
    const auto again = executor.expand_from_node(source, edge, hop_node(), limited, 150, std::nullopt, reused);
    const auto first = executor.expand_from_node(source, edge, hop_node(), limited, 150, std::nullopt, fresh);
    ASSERT_TRUE(again && first);
    // The two other corners and the source itself at three hops. Checking the size first rules out
    // that two empty results count as equal.
    ASSERT_EQ(range_hits(*first).size(), 3u);
    ASSERT_EQ(range_hits(*again), range_hits(*first));
  }
  // Confirms that the reused memory had moved to the array, since the stamps are what the wrap
  // affects.
  EXPECT_TRUE(reused.promoted());
}

TEST(VisitedStamps, LimitedSearchesStartSmall) {
  VisitedStamps stamps;
  stamps.begin(1'000'000, true);
  // visit returns true the first time a node is seen in a search. These 127 nodes, 0 to 126,000 in
  // steps of 1000, stay one below the switch to the array.
  for (std::uint32_t n = 0; n < 127; ++n) EXPECT_TRUE(stamps.visit(n * 1000));
  EXPECT_FALSE(stamps.promoted());
  // Node 5000 was visited in the loop (n = 5), so the answer is false and the count stays at 127.
  // The next node is the 128th and also the highest index allowed for a million nodes.
  EXPECT_FALSE(stamps.visit(5000));
  EXPECT_TRUE(stamps.visit(999'999));
  EXPECT_TRUE(stamps.promoted()) << "128 nodes move the memory into the array";
  EXPECT_FALSE(stamps.visit(126'000)) << "the set's nodes stay visited";
  // Node 1 was never visited, so moving to the array must not mark anything beyond the nodes
  // carried over.
  EXPECT_TRUE(stamps.visit(1));
  stamps.begin(1'000'000, true);
  EXPECT_TRUE(stamps.visit(126'000)) << "a new search starts with nothing visited";
}

}  // namespace
}  // namespace ombrel::graph::core::pattern_matching
