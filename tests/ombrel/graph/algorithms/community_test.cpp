/*
 * Checks community detection from the weighted adjacency up to Louvain, Leiden and label
 * propagation. The parameterised suites build the same small graph on memory, mapped and disk
 * storage and expect identical answers from each. The lower tests fix how edges become rows, how
 * modularity is computed and how a partition is folded into a smaller graph; the upper ones run
 * the detectors on graphs whose partitions and modularity can be worked out by hand. Random twin
 * graphs then compare runs on held neighbour lists with runs that read them on demand.
 */
#include "ombrel/graph/algorithms/community.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "community_fixture.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"

namespace ombrel::graph::algorithms {
namespace {

using core::pattern_matching::testing::hop_storage_label;
using datatypes::Value;
using testing::bridged_triangles;
using testing::communities_of;
using testing::community_graph;
using testing::HopGraph;
using testing::HopStorage;
using testing::levels_of;
using testing::WeightedEdge;

using Rows = std::vector<std::vector<WeightedNeighbor>>;
using Levels = std::vector<std::vector<std::uint32_t>>;

// Names the property under which community_graph stores each edge's weight; passing std::nullopt
// instead makes an edge count as 1.
const std::optional<std::string> kWeighted = std::string("w");

// Both overloads turn an adjacency into plain vectors by position, so one expected table serves
// the held form and the on-demand form. The comparison covers the order of neighbours within a row
// too.
Rows rows_of(const MaterializedAdj& adjacency) {
  Rows rows;
  for (std::uint32_t i = 0; i < adjacency.node_count(); ++i) {
    const auto row = adjacency.row(i);
    rows.emplace_back(row.begin(), row.end());
  }
  return rows;
}

Rows rows_of(const CsrSource& source) {
  Rows rows(source.node_count());
  // The made-up first entry would turn up in row 0 if neighbors() appended to the buffer without
  // clearing it.
  std::vector<WeightedNeighbor> out{{7, 7.0}};  // reused between calls, emptied by each
  for (std::uint32_t i = 0; i < source.node_count(); ++i) {
    source.neighbors(i, out);
    rows[i] = out;
  }
  return rows;
}

// The deadline lies a full second back, so the first check that looks at the clock finds it
// passed, however fast the machine.
StopConditions past_deadline() {
  return StopConditions{std::chrono::steady_clock::now() - std::chrono::seconds(1), nullptr};
}

class CommunityAdjacency : public ::testing::TestWithParam<HopStorage> {};

// Integers, floats and unique ids are read as numbers, sign included. A missing property, text or
// a boolean falls back to 1.0, so the text "4" weighs 1 and not 4.
TEST_P(CommunityAdjacency, EdgeWeightReadsNumericPropertiesOnly) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Value>> properties;
    std::optional<std::string> weight_property;
    double expected;
  };
  const Case cases[] = {
      {"no weight property", {{"w", Value::float64(5.0)}}, std::nullopt, 1.0},
      {"property missing", {{"other", Value::float64(5.0)}}, kWeighted, 1.0},
      {"text", {{"w", Value::string("4")}}, kWeighted, 1.0},
      {"boolean", {{"w", Value::boolean(true)}}, kWeighted, 1.0},
      {"int64 3", {{"w", Value::int64(3)}}, kWeighted, 3.0},
      {"float64", {{"w", Value::float64(2.5)}}, kWeighted, 2.5},
      {"negative", {{"w", Value::float64(-4.0)}}, kWeighted, -4.0},
      {"unique id", {{"w", Value::unique_id(7)}}, kWeighted, 7.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HopGraph g(GetParam());
    const std::uint32_t a = g.node("N");
    const std::uint32_t b = g.node("N");
    const std::uint32_t edge = g.edge(a, b, "R", c.properties);
    g.seal();
    // The query scope is opened after the graph is sealed and kept in a named variable, so it
    // lasts until the reads below are done.
    const auto scope = g.graph().backend.begin_query();
    EXPECT_EQ(edge_weight(g.graph(), edge, c.weight_property), c.expected);
    EXPECT_EQ(edge_weight(g.graph(), edge + 100, c.weight_property), 1.0);  // no such edge
  }
}

TEST_P(CommunityAdjacency, ListsMergeParallelEdgesAndDoubleSelfLoops) {
  // Direction is dropped and parallel edges are added up: 0-1 gives 1 + 2 = 3 in both rows, and
  // 3-1 with 1-3 gives 0.5 + 0.25 = 0.75. The self-loop on 2 appears once in its row with twice
  // its weight. The total counts each edge once, 1 + 2 + 1 + 0.5 + 0.25 = 4.75, so the rows add up
  // to twice that, 9.5.
  const auto g = community_graph(GetParam(), 4, {{0, 1, 1.0}, {0, 1, 2.0}, {2, 2, 1.0}, {3, 1, 0.5}, {1, 3, 0.25}});
  const auto scope = g->graph().backend.begin_query();
  const Rows weighted{{{1, 3.0}}, {{0, 3.0}, {3, 0.75}}, {{2, 2.0}}, {{1, 0.75}}};
  const Rows unit{{{1, 2.0}}, {{0, 2.0}, {3, 2.0}}, {{2, 2.0}}, {{1, 2.0}}};
  const WeightedAdjacency held = build_weighted_adjacency(g->graph(), kWeighted, std::nullopt, nullptr);
  EXPECT_EQ(held.nodes, scoped_node_set(g->graph(), nullptr));
  EXPECT_EQ(rows_of(held.adjacency), weighted);
  EXPECT_EQ(held.adjacency.total_weight, 4.75);
  const CsrSource source(g->graph(), kWeighted, std::nullopt);
  EXPECT_EQ(rows_of(source), weighted);
  EXPECT_EQ(source.total_weight(), 4.75);
  EXPECT_EQ(rows_of(build_weighted_adjacency(g->graph(), std::nullopt, std::nullopt, nullptr).adjacency), unit);
  EXPECT_EQ(rows_of(CsrSource(g->graph(), std::nullopt, std::nullopt)), unit);
}

// An absent type list lets each edge through, whereas a list that is present but empty lets none
// through. Rows remain for nodes left without edges, so positions do not shift.
TEST_P(CommunityAdjacency, ConnectionTypesAndNodeSetsKeepEdgesOut) {
  const auto g = community_graph(GetParam(), 3, {{0, 1, 1.0, "R"}, {1, 2, 1.0, "S"}, {2, 0, 1.0, "T"}});
  const auto scope = g->graph().backend.begin_query();
  struct Case {
    const char* name;
    ConnectionNames types;
    Rows expected;
  };
  const Case cases[] = {
      {"one type", std::vector<std::string>{"S"}, {{}, {{2, 1.0}}, {{1, 1.0}}}},
      {"two types", std::vector<std::string>{"R", "T"}, {{{1, 1.0}, {2, 1.0}}, {{0, 1.0}}, {{0, 1.0}}}},
      {"present but empty", std::vector<std::string>{}, {{}, {}, {}}},
      {"unknown type", std::vector<std::string>{"X"}, {{}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The edges here weigh 1.0, so reading the weight or ignoring it must give the same rows; the
    // loop checks the type filter on both paths.
    for (const auto& weight : {std::optional<std::string>{}, kWeighted}) {
      EXPECT_EQ(rows_of(build_weighted_adjacency(g->graph(), weight, c.types, nullptr).adjacency), c.expected);
      EXPECT_EQ(rows_of(CsrSource(g->graph(), weight, c.types)), c.expected);
    }
  }
  // A NodeSet is sized by the backend's slot bound and filled with node ids, not positions, hence
  // the detour through everyone. Edges 1-2 and 2-0 each have an end outside the set and drop out,
  // which leaves 0-1 and a total weight of 1.
  NodeSet members(g->graph().backend.node_slot_bound());
  const NodeList everyone = scoped_node_set(g->graph(), nullptr);
  members.insert(everyone[0]);
  members.insert(everyone[1]);
  const WeightedAdjacency held = build_weighted_adjacency(g->graph(), std::nullopt, std::nullopt, &members);
  EXPECT_EQ(held.nodes, (NodeList{everyone[0], everyone[1]}));
  EXPECT_EQ(rows_of(held.adjacency), (Rows{{{1, 1.0}}, {{0, 1.0}}}));
  EXPECT_EQ(held.adjacency.total_weight, 1.0);
  const NodeSet nobody(g->graph().backend.node_slot_bound());
  EXPECT_EQ(build_weighted_adjacency(g->graph(), std::nullopt, std::nullopt, &nobody).adjacency.node_count(), 0u);
}

// Modularity adds, for each community, its inner weight over m less the square of its degree over
// 2m. For the bridged triangles m is 7, and each side has 3 inner edges and degree 7, so 2 * (3/7
// - (7/14)^2) = 5/14. With a total weight of 0 the result is defined as 0, since the formula would
// divide by zero.
TEST_P(CommunityAdjacency, ModularityOfKnownPartitions) {
  std::vector<WeightedEdge> triangles = {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}};
  std::vector<WeightedEdge> with_other_type = triangles;
  with_other_type.push_back({2, 3, 1.0, "S"});
  struct Case {
    const char* name;
    std::uint32_t count;
    std::vector<WeightedEdge> edges;
    Communities partition;
    ConnectionNames types;
    double expected;
  };
  const Case cases[] = {
      {"no edges", 3, {}, {0, 1, 2}, std::nullopt, 0.0},
      {"two triangles apart", 6, triangles, {0, 0, 0, 1, 1, 1}, std::nullopt, 0.5},
      {"two triangles together", 6, triangles, {0, 0, 0, 0, 0, 0}, std::nullopt, 0.0},
      {"bridged triangles", 6, bridged_triangles(), {0, 0, 0, 1, 1, 1}, std::nullopt, 5.0 / 14},
      {"other type left out", 6, with_other_type, {0, 0, 0, 1, 1, 1}, std::vector<std::string>{"R"}, 0.5},
      {"edges of weight 0", 2, {{0, 1, 0.0}}, {0, 1}, std::nullopt, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = community_graph(GetParam(), c.count, c.edges);
    const auto scope = g->graph().backend.begin_query();
    const NodeList nodes = scoped_node_set(g->graph(), nullptr);
    // The partition is passed as the single level of a hierarchy, and the assignments must repeat
    // that last level unchanged.
    const CommunityResult result = build_community_result(g->graph(), nodes, {c.partition}, kWeighted, c.types);
    EXPECT_NEAR(result.modularity, c.expected, 1e-12);
    EXPECT_EQ(communities_of(result.assignments), c.partition);
  }
}

TEST_P(CommunityAdjacency, ModularityCountsOnlyEdgesInsideTheScope) {
  const auto g = community_graph(GetParam(), 3, {{0, 1}, {1, 2}, {2, 0}});
  const auto scope = g->graph().backend.begin_query();
  const NodeList everyone = scoped_node_set(g->graph(), nullptr);
  NodeSet members(g->graph().backend.node_slot_bound());
  members.insert(everyone[0]);
  members.insert(everyone[1]);
  // The community table is indexed by node id, so it spans the slot bound. Node 2 has an entry as
  // well, but its edges must not count because it is not in members.
  std::vector<std::uint32_t> by_node(g->graph().backend.node_slot_bound(), 0);
  by_node[everyone[1]] = 1;
  // Only 0-1 counts: m = 1 and two communities of degree 1 each.
  EXPECT_DOUBLE_EQ(compute_modularity(g->graph(), by_node, members, std::nullopt, std::nullopt), -0.5);
  const NodeSet nobody(g->graph().backend.node_slot_bound());
  EXPECT_EQ(compute_modularity(g->graph(), by_node, nobody, std::nullopt, std::nullopt), 0.0);
}

// Edge 1-2 is the one crossing the two communities, giving 2.0 in each direction. Community 1 gets
// 4 + 4 from edge 2-3 plus 0.5 doubled from the self-loop, which makes 9. The rows add up to 15,
// twice the total weight of 7.5, so folding keeps the weight and modularity can be computed on the
// smaller graph.
TEST_P(CommunityAdjacency, AggregationSumsWeightsBetweenCommunities) {
  const auto g = community_graph(GetParam(), 4, {{0, 1, 1.0}, {1, 2, 2.0}, {2, 3, 4.0}, {3, 3, 0.5}});
  const auto scope = g->graph().backend.begin_query();
  const Communities assignment{0, 0, 1, 1};
  // Inside community 0: 0-1 from both ends; inside 1: 2-3 from both ends and the self-loop's 1.0.
  const Rows expected{{{0, 2.0}, {1, 2.0}}, {{0, 2.0}, {1, 9.0}}};
  const WeightedAdjacency held = build_weighted_adjacency(g->graph(), kWeighted, std::nullopt, nullptr);
  const MaterializedAdj from_held = aggregate_graph(held.adjacency, assignment, 2);
  EXPECT_EQ(rows_of(from_held), expected);
  EXPECT_EQ(from_held.total_weight, 7.5);
  const MaterializedAdj from_source = aggregate_graph(CsrSource(g->graph(), kWeighted, std::nullopt), assignment, 2);
  EXPECT_EQ(rows_of(from_source), expected);
  EXPECT_EQ(from_source.total_weight, 7.5);
}

// The last argument names each instance after its storage, so a failure shows which backend
// disagrees.
INSTANTIATE_TEST_SUITE_P(Storages, CommunityAdjacency,
                         ::testing::Values(HopStorage::Memory, HopStorage::Mapped, HopStorage::Disk),
                         [](const auto& info) { return hop_storage_label(info.param); });

// Numbers are handed out in order of first sight: 5 becomes 0, 3 becomes 1, the second 5 reuses 0
// and 9 becomes 2. The result has no gaps, which is why later tests can take the highest number
// plus one as the count.
TEST(CommunityNumbering, RenumbersByFirstAppearance) {
  const DenseCommunities dense = renumber_communities(std::vector<std::uint32_t>{5, 3, 5, 9});
  EXPECT_EQ(dense.assignment, (Communities{0, 1, 0, 2}));
  EXPECT_EQ(dense.count, 3u);
  const DenseCommunities none = renumber_communities({});
  EXPECT_TRUE(none.assignment.empty());
  EXPECT_EQ(none.count, 0u);
}

using Detect = CommunityRun (*)(const dir_graph::DirGraph&, double, const std::optional<std::string>&,
                                const ConnectionNames&, const NodeSet*, const StopConditions&);
// Pairs a detector with a label for the trace. The two multilevel functions share one signature,
// so a plain function pointer is enough to run the same cases on both.
struct NamedDetect {
  const char* name;
  Detect run;
};
const NamedDetect kMultilevel[] = {{"louvain", &louvain_levels}, {"leiden", &leiden_levels}};

class LouvainLeiden : public ::testing::TestWithParam<HopStorage> {};

// For the path of four, m is 3 and each half has 1 inner edge and degree 3, giving 2 * (1/3 - 1/4)
// = 1/6. The heavy square has m 22 and pairs its nodes along the edges of weight 10, giving 2 *
// (10/22 - 1/4) = 9/22; with weights ignored the same graph splits like the plain square.
// Resolution steers the search but not the reported figure: at resolution 2 the bridged triangles
// still report 5/14, where a scaled formula would give 6/7 - 1 = -1/7.
TEST_P(LouvainLeiden, KnownHierarchies) {
  const std::vector<WeightedEdge> path{{0, 1}, {1, 2}, {2, 3}};
  const std::vector<WeightedEdge> square{{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  const std::vector<WeightedEdge> heavy_square{{0, 1, 1.0}, {1, 2, 10.0}, {2, 3, 1.0}, {3, 0, 10.0}};
  std::vector<WeightedEdge> typed = bridged_triangles();
  for (WeightedEdge& edge : typed) edge.type = "S";
  // The T edges tie the two triangles closely together, so a run that failed to filter by type
  // would see a different graph. They are appended, which keeps the S edges at their original
  // indices.
  typed.insert(typed.end(), {{0, 3, 1.0, "T"}, {1, 4, 1.0, "T"}, {2, 5, 1.0, "T"}, {0, 4, 1.0, "T"}});
  std::vector<WeightedEdge> typed_apart = typed;
  // Index 3 relies on the order in bridged_triangles(), where 2-3 is the fourth edge.
  typed_apart.erase(typed_apart.begin() + 3);  // the S bridge
  struct Case {
    const char* name;
    std::uint32_t count;
    std::vector<WeightedEdge> edges;
    double resolution;
    std::optional<std::string> weight_property;
    ConnectionNames types;
    Levels levels;
    double modularity;
  };
  const Case cases[] = {
      {"bridged triangles", 6, bridged_triangles(), 1.0, std::nullopt, std::nullopt, {{0, 0, 0, 1, 1, 1}}, 5.0 / 14},
      {"bridged triangles, resolution 2", 6, bridged_triangles(), 2.0, std::nullopt, std::nullopt,
       {{0, 0, 0, 1, 1, 1}}, 5.0 / 14},
      {"path of four", 4, path, 1.0, std::nullopt, std::nullopt, {{0, 0, 1, 1}}, 1.0 / 6},
      {"square", 4, square, 1.0, std::nullopt, std::nullopt, {{0, 0, 1, 1}}, 0.0},
      {"weighted square", 4, heavy_square, 1.0, kWeighted, std::nullopt, {{0, 1, 1, 0}}, 9.0 / 22},
      {"square, weights ignored", 4, heavy_square, 1.0, std::nullopt, std::nullopt, {{0, 0, 1, 1}}, 0.0},
      {"no edges", 3, {}, 1.0, std::nullopt, std::nullopt, {{0, 1, 2}}, 0.0},
      {"only the named type", 6, typed_apart, 1.0, std::nullopt, std::vector<std::string>{"S"}, {{0, 0, 0, 1, 1, 1}},
       0.5},
      {"only the named type, weighted", 6, typed, 1.0, kWeighted, std::vector<std::string>{"S"}, {{0, 0, 0, 1, 1, 1}},
       5.0 / 14},
      {"no type passes", 4, path, 1.0, std::nullopt, std::vector<std::string>{}, {{0, 1, 2, 3}}, 0.0},
  };
  for (const NamedDetect& detect : kMultilevel) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << detect.name << ", " << c.name);
      const auto g = community_graph(GetParam(), c.count, c.edges);
      const auto scope = g->graph().backend.begin_query();
      const auto result = detect.run(g->graph(), c.resolution, c.weight_property, c.types, nullptr, {});
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(levels_of(*result), c.levels);
      EXPECT_EQ(communities_of(result->assignments), c.levels.back());
      // Community numbers are dense from 0, so the highest one plus one is the count.
      EXPECT_EQ(result->num_communities, *std::max_element(c.levels.back().begin(), c.levels.back().end()) + 1);
      EXPECT_NEAR(result->modularity, c.modularity, 1e-12);
      EXPECT_EQ(result->assignments.front().node, scoped_node_set(g->graph(), nullptr).front());
    }
  }
}

// At resolution 0 the degree penalty vanishes and joining along an edge is a gain, so the bridge
// no longer separates the triangles. Nodes 6 and 7 have no edges and stay alone, which makes three
// communities.
TEST_P(LouvainLeiden, ResolutionZeroJoinsEveryConnectedNode) {
  const auto g = community_graph(GetParam(), 8, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 5}, {5, 3}});
  const auto scope = g->graph().backend.begin_query();
  for (const NamedDetect& detect : kMultilevel) {
    SCOPED_TRACE(detect.name);
    const auto result = detect.run(g->graph(), 0.0, std::nullopt, std::nullopt, nullptr, {});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(communities_of(result->assignments), (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 1, 2}));
    EXPECT_EQ(result->num_communities, 3u);
  }
}

// No nodes means no levels at all. This differs from a graph that has nodes but no edges, which
// still reports one level with each node on its own.
TEST_P(LouvainLeiden, EmptyGraphAndEmptyNodeSetGiveTheEmptyResult) {
  const auto empty = community_graph(GetParam(), 0, {});
  const auto some = community_graph(GetParam(), 3, {{0, 1}});
  const NodeSet nobody(some->graph().backend.node_slot_bound());
  for (const NamedDetect& detect : kMultilevel) {
    SCOPED_TRACE(detect.name);
    // The cast gives both pairs the same type, which the braced list needs for its element type to
    // be deduced.
    for (const auto& [graph, set] : {std::pair{&empty->graph(), static_cast<const NodeSet*>(nullptr)},
                                     std::pair{&some->graph(), &nobody}}) {
      const auto scope = graph->backend.begin_query();
      const auto result = detect.run(*graph, 1.0, std::nullopt, std::nullopt, set, {});
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(result->assignments.empty());
      EXPECT_TRUE(result->levels.empty());
      EXPECT_EQ(result->num_communities, 0u);
      EXPECT_EQ(result->modularity, 0.0);
    }
  }
}

// Node 6 hangs on node 0 but is not a member, so the edge 6-0 must count neither in the degrees
// nor in m. The outcome is then exactly that of the bridged triangles, 5/14, and the last
// assignment belongs to node 5.
TEST_P(LouvainLeiden, NodeSetRestrictsTheRun) {
  const auto g = community_graph(GetParam(), 7, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 5}, {5, 3}, {6, 0}});
  const auto scope = g->graph().backend.begin_query();
  const NodeList everyone = scoped_node_set(g->graph(), nullptr);
  NodeSet members(g->graph().backend.node_slot_bound());
  for (std::uint32_t i = 0; i < 6; ++i) members.insert(everyone[i]);
  for (const NamedDetect& detect : kMultilevel) {
    SCOPED_TRACE(detect.name);
    const auto result = detect.run(g->graph(), 1.0, std::nullopt, std::nullopt, &members, {});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(levels_of(*result), (Levels{{0, 0, 0, 1, 1, 1}}));
    EXPECT_NEAR(result->modularity, 5.0 / 14, 1e-12);
    EXPECT_EQ(result->assignments.back().node, everyone[5]);
  }
}

// Both ways of stopping, a passed deadline and a raised flag, must give the timeout error rather
// than a partial result. The edgeless graph succeeds under the same conditions because it finishes
// without reaching a check.
TEST_P(LouvainLeiden, StopChecksEndTheRunBeforeTheFirstPass) {
  const auto linked = community_graph(GetParam(), 4, {{0, 1}, {2, 3}});
  const auto apart = community_graph(GetParam(), 4, {});
  std::atomic<bool> cancelled{true};
  // StopConditions holds the address of the flag, so the flag has to outlive the runs that use it.
  const StopConditions cancel{std::nullopt, &cancelled};
  for (const NamedDetect& detect : kMultilevel) {
    SCOPED_TRACE(detect.name);
    for (const StopConditions& stop : {past_deadline(), cancel}) {
      const auto failed = detect.run(linked->graph(), 1.0, std::nullopt, std::nullopt, nullptr, stop);
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error(), algorithm_timeout_err());
      EXPECT_TRUE(detect.run(apart->graph(), 1.0, std::nullopt, std::nullopt, nullptr, stop));  // no pass runs
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, LouvainLeiden,
                         ::testing::Values(HopStorage::Memory, HopStorage::Mapped, HopStorage::Disk),
                         [](const auto& info) { return hop_storage_label(info.param); });

// Random graphs with parallel edges, self-loops, opposite edges and mixed weights, built alike
// on memory (lists held) and mapped storage (read on demand).
std::vector<WeightedEdge> random_weighted_edges(unsigned seed, std::uint32_t count) {
  // The standard fixes the output of mt19937 for a given seed, and the draws below happen in a set
  // order, so a seed names the same graph on each platform.
  std::mt19937 rng(seed);
  std::vector<WeightedEdge> edges;
  // Gives between count and 4 * count - 1 edges; for 5 nodes that is 5 to 19, dense enough for
  // parallel edges to turn up.
  const std::uint32_t edge_count = count + rng() % (3 * count);
  for (std::uint32_t e = 0; e < edge_count; ++e) {
    const std::uint32_t from = rng() % count;
    // About one edge in six is made a self-loop on purpose, on top of those that arise by chance.
    const std::uint32_t to = rng() % 6 == 0 ? from : rng() % count;
    // Weights are multiples of 0.25 from 0.25 to 3.0. Binary floating point holds these and their
    // small sums exactly, so the order in which a storage yields edges cannot change a total.
    edges.push_back({from, to, 0.25 * static_cast<double>(1 + rng() % 12), rng() % 4 == 0 ? "S" : "R"});
  }
  return edges;
}

// Calls `check(held, on_demand)` with the same random graph on memory and on mapped storage,
// for 40 graphs.
void on_twin_random_graphs(
    const std::function<void(const dir_graph::DirGraph&, const dir_graph::DirGraph&)>& check) {
  for (unsigned seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    // Node counts run from 5 to 34; seeds 30 to 39 repeat the smallest counts with other edges.
    const std::uint32_t count = 5 + seed % 30;
    const auto edges = random_weighted_edges(seed, count);
    // Both graphs are temporaries that live until this call returns, so check must not keep a
    // reference to either.
    check(community_graph(HopStorage::Memory, count, edges)->graph(),
          community_graph(HopStorage::Mapped, count, edges)->graph());
  }
}

// The levels and the modularity are compared exactly, without a tolerance, so both forms have to
// visit neighbours and break ties alike.
TEST(LouvainLeidenForms, HeldAndOnDemandFirstLevelsAgree) {
  on_twin_random_graphs([](const dir_graph::DirGraph& held, const dir_graph::DirGraph& on_demand) {
    for (const NamedDetect& detect : kMultilevel) {
      for (const auto& weight : {std::optional<std::string>{}, kWeighted}) {
        // The list R, S names the two types the generator uses, so it selects the same edges as no
        // filter but goes through the filtering path. In the trace, 99 marks a run without a
        // filter.
        for (const ConnectionNames& types : {ConnectionNames{}, ConnectionNames(std::vector<std::string>{"R"}),
                                             ConnectionNames(std::vector<std::string>{"R", "S"})}) {
          SCOPED_TRACE(::testing::Message() << detect.name << (weight ? ", weighted" : "") << ", types "
                                            << (types ? types->size() : 99));
          const auto a = detect.run(held, 1.0, weight, types, nullptr, {});
          const auto b = detect.run(on_demand, 1.0, weight, types, nullptr, {});
          // ASSERT_TRUE returns from the lambda alone: it ends the checks for this seed, and the
          // remaining seeds still run.
          ASSERT_TRUE(a && b);
          EXPECT_EQ(a->levels, b->levels);
          EXPECT_EQ(a->modularity, b->modularity);
        }
      }
    }
  });
}

class LabelPropagation : public ::testing::TestWithParam<HopStorage> {};

// Without iterations each node keeps its own label, so modularity is minus the sum of squared
// degrees over (2m)^2: four nodes of degree 2 and two of degree 3 give -34/196. In the tie graph m
// is 8, with 5 edges inside and community degrees 9 and 7, so 5/8 - (81 + 49)/256 = 30/256.
TEST_P(LabelPropagation, KnownPartitions) {
  // Position 5's neighbours 0, 1, 3, 4 carry 4, 3, 3, 4 in the one iteration: 4 is met first.
  const std::vector<WeightedEdge> tie{{0, 4}, {0, 5}, {1, 3}, {1, 5}, {2, 3}, {3, 4}, {3, 5}, {4, 5}};
  struct Case {
    const char* name;
    std::uint32_t count;
    std::vector<WeightedEdge> edges;
    std::uint64_t iterations;
    ConnectionNames types;
    std::vector<std::uint32_t> partition;
    double modularity;
  };
  const Case cases[] = {
      {"bridged triangles", 6, bridged_triangles(), 100, std::nullopt, {0, 0, 0, 0, 0, 0}, 0.0},
      {"no iterations", 6, bridged_triangles(), 0, std::nullopt, {0, 1, 2, 3, 4, 5}, -34.0 / 196},
      {"tie goes to the label met first", 6, tie, 1, std::nullopt, {0, 1, 1, 1, 0, 0}, 30.0 / 256},
      {"self-loop gives no vote", 4, {{0, 2}, {0, 3}, {3, 3}, {3, 1}}, 100, std::nullopt, {0, 0, 0, 0}, 0.0},
      {"parallel edges count once", 4, {{1, 3}, {1, 3}, {2, 0}, {0, 3}}, 100, std::nullopt, {0, 0, 0, 0}, 0.0},
      {"path of four", 4, {{0, 1}, {1, 2}, {2, 3}}, 100, std::nullopt, {0, 0, 0, 0}, 0.0},
      {"no edges", 3, {}, 100, std::nullopt, {0, 1, 2}, 0.0},
      {"only the named type", 4, {{0, 1, 1.0, "S"}, {1, 2, 1.0, "T"}, {2, 3, 1.0, "S"}}, 100,
       std::vector<std::string>{"S"}, {0, 0, 1, 1}, 0.5},
      {"weights play no part", 3, {{0, 1, 9.0}, {1, 2, 1.0}}, 100, std::nullopt, {0, 0, 0}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = community_graph(GetParam(), c.count, c.edges);
    const auto scope = g->graph().backend.begin_query();
    // The call takes no weight property, so both the votes and the reported modularity treat an
    // edge as 1 whatever its "w" says.
    const auto result = propagate_labels(g->graph(), c.iterations, c.types, nullptr, {});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(communities_of(result->assignments), c.partition);
    // Label propagation yields one flat partition and fills in the assignments without a
    // hierarchy.
    EXPECT_TRUE(result->levels.empty());
    EXPECT_EQ(result->num_communities, *std::max_element(c.partition.begin(), c.partition.end()) + 1);
    EXPECT_NEAR(result->modularity, c.modularity, 1e-12);
  }
}

TEST_P(LabelPropagation, NodeSetEmptyGraphAndStops) {
  const auto g = community_graph(GetParam(), 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  const auto scope = g->graph().backend.begin_query();
  const NodeList everyone = scoped_node_set(g->graph(), nullptr);
  NodeSet members(g->graph().backend.node_slot_bound());
  // Leaving out node 2 cuts the path of five into 0-1 and 3-4. The result lists just the four
  // members, so the labels {0, 0, 1, 1} belong to nodes 0, 1, 3 and 4.
  for (const std::uint32_t i : {0u, 1u, 3u, 4u}) members.insert(everyone[i]);
  const auto scoped = propagate_labels(g->graph(), 100, std::nullopt, &members, {});
  ASSERT_TRUE(scoped);
  EXPECT_EQ(scoped->assignments.size(), 4u);
  EXPECT_EQ(communities_of(scoped->assignments), (std::vector<std::uint32_t>{0, 0, 1, 1}));
  const NodeSet nobody(g->graph().backend.node_slot_bound());
  const auto none = propagate_labels(g->graph(), 100, std::nullopt, &nobody, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->assignments.empty());
  EXPECT_EQ(none->num_communities, 0u);
  std::atomic<bool> cancelled{true};
  for (const StopConditions& stop : {past_deadline(), StopConditions{std::nullopt, &cancelled}}) {
    const auto failed = propagate_labels(g->graph(), 100, std::nullopt, nullptr, stop);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), algorithm_timeout_err());
    // With 0 iterations the stop conditions are not consulted, so the run succeeds even though
    // they already hold.
    EXPECT_TRUE(propagate_labels(g->graph(), 0, std::nullopt, nullptr, stop));  // no iteration runs
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, LabelPropagation,
                         ::testing::Values(HopStorage::Memory, HopStorage::Mapped, HopStorage::Disk),
                         [](const auto& info) { return hop_storage_label(info.param); });

// Comparing whole assignments checks the node ids along with the labels, which works because both
// twins create their nodes in the same order. The S filter keeps roughly a quarter of the edges,
// so sparse graphs with isolated nodes are covered too.
TEST(LabelPropagationForms, HeldAndOnDemandNeighbourSetsAgree) {
  on_twin_random_graphs([](const dir_graph::DirGraph& held, const dir_graph::DirGraph& on_demand) {
    for (const ConnectionNames& types : {ConnectionNames{}, ConnectionNames(std::vector<std::string>{"S"})}) {
      SCOPED_TRACE(::testing::Message() << "types " << (types ? types->size() : 99));
      const auto a = propagate_labels(held, 100, types, nullptr, {});
      const auto b = propagate_labels(on_demand, 100, types, nullptr, {});
      ASSERT_TRUE(a && b);
      EXPECT_EQ(a->assignments, b->assignments);
      EXPECT_EQ(a->modularity, b->modularity);
    }
  });
}

}  // namespace
}  // namespace ombrel::graph::algorithms
