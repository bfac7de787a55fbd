/*
 * Runs the structural graph algorithms on small graphs whose answers can be worked out by hand.
 * The parameterised tests build a StructuralGraph on each storage, call the scoped algorithms and
 * compare nodes and values by position, so result order is tested too. Edges are written with
 * creation numbers, which the nodes vector turns into the slots the algorithms report. The two
 * plain tests at the end cover the size cap and the deadline, where exact node and edge counts
 * decide the outcome.
 */
#include "ombrel/graph/algorithms/structural.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "../core/pattern_matching/hop_fixture.hpp"
#include "centrality_fixture.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"

namespace ombrel::graph::algorithms {
namespace {

using core::pattern_matching::testing::HopGraph;
using core::pattern_matching::testing::HopStorage;
using core::pattern_matching::testing::hop_storage_label;
using storage::InternedKey;
using testing::CentralityGraph;

const StopConditions kNoStop{};

// A graph of "N" nodes on one storage, linked by (from, to, type) triples of creation numbers.
struct StructuralGraph {
  HopGraph hop;
  std::vector<std::uint32_t> nodes;

  StructuralGraph(HopStorage kind, std::uint32_t count,
                  std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, const char*>> edges)
      : hop(kind) {
    // Nodes come first because the edge loop looks up its ends in this vector by position: a
    // number of count or more would read past its end.
    for (std::uint32_t i = 0; i < count; ++i) nodes.push_back(hop.node("N"));
    for (const auto& [from, to, type] : edges) hop.edge(nodes[from], nodes[to], type);
    hop.seal();
  }
  const dir_graph::DirGraph& graph() { return hop.graph(); }
};

ConnectionKeys structural_keys(std::initializer_list<const char*> names) {
  std::vector<InternedKey> keys;
  for (const char* name : names) keys.push_back(InternedKey::from_name(name));
  return keys;
}

std::vector<std::uint64_t> structural_counts(const std::vector<NodeCount>& entries) {
  std::vector<std::uint64_t> counts;
  for (const NodeCount& entry : entries) counts.push_back(entry.count);
  return counts;
}

// Brings outcomes of different result types down to the error text, or nullopt on success, so that
// one table can hold them all.
template <class Result>
std::optional<std::string> structural_error(const std::expected<Result, std::string>& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error();
}

class StructuralAlgorithms : public ::testing::TestWithParam<HopStorage> {};

TEST_P(StructuralAlgorithms, ComponentsComeLargestFirstWithIsolatedNodesAlone) {
  // 0-1-2 joined (one edge reversed, one a self-loop), 3 alone, 4-5 joined only by an X edge.
  StructuralGraph g(GetParam(), 6, {{0, 1, "R"}, {2, 1, "R"}, {2, 2, "R"}, {4, 5, "X"}});
  const auto& n = g.nodes;
  // Two nullopt filters leave node and relationship types unrestricted, so the X edge joins 4 and
  // 5. Direction plays no part: 2->1 still ties 2 to 0 and 1.
  const auto all = weakly_connected_components_scoped(g.graph(), std::nullopt, std::nullopt, kNoStop);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, (std::vector<NodeList>{{n[0], n[1], n[2]}, {n[4], n[5]}, {n[3]}}));
  // Without X, nodes 4 and 5 fall apart, and components of equal size come in ascending node
  // order.
  const auto of_r = weakly_connected_components_scoped(g.graph(), NodeTypeNames({"N"}), structural_keys({"R"}), kNoStop);
  ASSERT_TRUE(of_r);
  EXPECT_EQ(*of_r, (std::vector<NodeList>{{n[0], n[1], n[2]}, {n[3]}, {n[4]}, {n[5]}}));
  const auto none = weakly_connected_components_scoped(g.graph(), NodeTypeNames({"Nope"}), std::nullopt, kNoStop);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_P(StructuralAlgorithms, CoreNumbers) {
  struct Case {
    const char* name;
    std::uint32_t count;
    // A std::initializer_list only refers to its array. Brace-initialising the local table keeps
    // these arrays alive as long as the table; filling a std::vector with temporary Cases would
    // leave the lists dangling.
    std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, const char*>> edges;
    std::vector<std::uint64_t> cores;
  };
  // A node has core number k if it survives in a subgraph where each node has at least k distinct
  // neighbours, but not for k + 1. In the third row nodes 0 and 1 share three edges, yet these
  // count as one neighbour and self-loops as none, so the numbers stay 1. In the last row node 3
  // keeps 3 from the clique although it also lies on the triangle.
  const Case cases[] = {
      {"triangle with a pendant", 4, {{0, 1, "R"}, {1, 2, "R"}, {2, 0, "R"}, {2, 3, "R"}}, {2, 2, 2, 1}},
      {"path", 4, {{0, 1, "R"}, {1, 2, "R"}, {2, 3, "R"}}, {1, 1, 1, 1}},
      {"parallel, opposite and self-loop edges on a path",
       3,
       {{0, 1, "R"}, {0, 1, "R"}, {1, 0, "R"}, {1, 1, "R"}, {1, 2, "R"}, {2, 2, "R"}},
       {1, 1, 1}},
      {"isolated nodes", 2, {}, {0, 0}},
      {"clique of four and a triangle hung on it",
       6,
       {{0, 1, "R"}, {0, 2, "R"}, {0, 3, "R"}, {1, 2, "R"}, {1, 3, "R"}, {2, 3, "R"}, {3, 4, "R"}, {4, 5, "R"}, {5, 3, "R"}},
       {3, 3, 3, 3, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructuralGraph g(GetParam(), c.count, c.edges);
    const auto cores = coreness_scoped(g.graph(), std::nullopt, std::nullopt, kNoStop);
    ASSERT_TRUE(cores) << cores.error();
    EXPECT_EQ(structural_counts(*cores), c.cores);
    for (std::uint32_t i = 0; i < c.count; ++i) EXPECT_EQ((*cores)[i].node, g.nodes[i]);
  }
  StructuralGraph typed(GetParam(), 3, {{0, 1, "R"}, {1, 2, "X"}, {2, 0, "X"}});
  // A relationship filter alone narrows the scope to the ends of matching edges, so node 2 is
  // absent rather than listed with 0.
  const auto of_r = coreness_scoped(typed.graph(), std::nullopt, structural_keys({"R"}), kNoStop);
  ASSERT_TRUE(of_r);
  EXPECT_EQ(structural_counts(*of_r), (std::vector<std::uint64_t>{1, 1}));  // the R endpoints only
}

TEST_P(StructuralAlgorithms, ReadySetOfAChain) {
  // A -> B -> C (a node points at its prerequisite); D has two edges to C; E a self-loop.
  StructuralGraph g(GetParam(), 5, {{0, 1, "DEPENDS"}, {1, 2, "DEPENDS"}, {3, 2, "DEPENDS"}, {3, 2, "DEPENDS"},
                                    {4, 4, "DEPENDS"}});
  const auto& n = g.nodes;
  const auto ready = [&](std::initializer_list<std::uint32_t> done_nodes) {
    NodeSet done(g.graph().backend.node_slot_bound());
    for (const std::uint32_t i : done_nodes) done.insert(n[i]);
    const auto result = ready_set_scoped(g.graph(), std::nullopt, structural_keys({"DEPENDS"}), done, kNoStop);
    // EXPECT rather than ASSERT, which returns without a value and so cannot stand in a lambda
    // that returns one.
    EXPECT_TRUE(result);
    return result.value_or(std::vector<NodeCount>{});
  };
  // A node is ready when it is not done itself and its prerequisites all are; the count is its
  // number of prerequisite edges. C has none, while E waits for itself and stays out of all three
  // results.
  EXPECT_EQ(ready({}), (std::vector<NodeCount>{{n[2], 0}}));
  // C drops out as done, and D reports 2 because parallel edges are counted separately.
  EXPECT_EQ(ready({2}), (std::vector<NodeCount>{{n[1], 1}, {n[3], 2}}));
  EXPECT_EQ(ready({1, 2}), (std::vector<NodeCount>{{n[0], 1}, {n[3], 2}}));
  const NodeSet nothing(g.graph().backend.node_slot_bound());
  // Unlike coreness above, this filter keeps nodes that have no matching edge: they have nothing
  // to wait for, so all five are ready.
  const auto other_type = ready_set_scoped(g.graph(), std::nullopt, structural_keys({"OTHER"}), nothing, kNoStop);
  ASSERT_TRUE(other_type);
  EXPECT_EQ(other_type->size(), 5u);  // no prerequisite edges of that type
}

TEST_P(StructuralAlgorithms, TrianglesCoefficientsAndEccentricities) {
  struct Case {
    const char* name;
    std::uint32_t count;
    std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, const char*>> edges;
    std::uint64_t triangles;
    double transitivity;
    std::vector<double> coefficients;
    std::vector<std::uint64_t> eccentricities;
    std::uint64_t diameter;
  };
  // Transitivity is three times the triangles over the connected triples. The diamond has degrees
  // 2, 3, 3, 2, so 1 + 3 + 3 + 1 = 8 triples and 6/8; two of the three neighbour pairs of node 1
  // are linked, hence 2/3. In the seven-node row the triangle gives 3 triples and the path 2,
  // hence 3/5, and the doubled edge adds nothing. Eccentricity counts reachable nodes only, so the
  // two separate parts keep finite values.
  const Case cases[] = {
      {"triangle", 3, {{0, 1, "R"}, {1, 2, "R"}, {2, 0, "R"}}, 1, 1.0, {1.0, 1.0, 1.0}, {1, 1, 1}, 1},
      {"path of three", 3, {{0, 1, "R"}, {2, 1, "R"}, {1, 1, "R"}}, 0, 0.0, {0.0, 0.0, 0.0}, {2, 1, 2}, 2},
      {"triangle doubled and a path of four apart",
       7,
       {{0, 1, "R"}, {1, 0, "R"}, {1, 2, "R"}, {2, 0, "R"}, {3, 4, "R"}, {4, 5, "R"}, {5, 6, "R"}},
       1,
       3.0 / 5.0,
       {1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0},
       {1, 1, 1, 3, 2, 2, 3},
       3},
      {"diamond", 4, {{0, 1, "R"}, {0, 2, "R"}, {1, 2, "R"}, {1, 3, "R"}, {2, 3, "R"}}, 2, 6.0 / 8.0,
       {1.0, 2.0 / 3.0, 2.0 / 3.0, 1.0}, {2, 1, 1, 2}, 2},
      {"empty", 0, {}, 0, 0.0, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructuralGraph g(GetParam(), c.count, c.edges);
    const auto triangles = triangle_count_scoped(g.graph(), std::nullopt, std::nullopt, kNoStop);
    ASSERT_TRUE(triangles) << triangles.error();
    EXPECT_EQ(triangles->first, c.triangles);
    EXPECT_DOUBLE_EQ(triangles->second, c.transitivity);
    const auto coefficients = clustering_coefficient_scoped(g.graph(), std::nullopt, std::nullopt, kNoStop);
    ASSERT_TRUE(coefficients);
    ASSERT_EQ(coefficients->size(), c.coefficients.size());
    for (std::size_t i = 0; i < c.coefficients.size(); ++i) {
      EXPECT_EQ((*coefficients)[i].node, g.nodes[i]);
      EXPECT_DOUBLE_EQ((*coefficients)[i].value, c.coefficients[i]) << i;
    }
    const auto eccentricities = eccentricity_scoped(g.graph(), std::nullopt, std::nullopt, kNoStop);
    ASSERT_TRUE(eccentricities);
    EXPECT_EQ(structural_counts(*eccentricities), c.eccentricities);
    // Comparing a std::expected with a value is false when it holds an error, so a failed call
    // fails here too.
    EXPECT_EQ(diameter_scoped(g.graph(), std::nullopt, std::nullopt, kNoStop), c.diameter);
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, StructuralAlgorithms,
                         ::testing::Values(HopStorage::Memory, HopStorage::Mapped, HopStorage::Disk),
                         [](const auto& info) { return hop_storage_label(info.param); });

TEST(StructuralAlgorithmLimits, EccentricityTakesAtMost20000ScopedNodes) {
  CentralityGraph g(20'001);
  // Links 0-1, 2-3 and so on up to 19998-19999. Node 20000 stays without an edge: unscoped it
  // makes 20,001 nodes, one over the cap, and the R filter below leaves it out.
  for (std::uint32_t i = 0; i + 1 < 20'000; i += 2) g.link(i, i + 1);
  const auto capped = eccentricity_scoped(g.graph(), std::nullopt, std::nullopt, kNoStop);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(),
            "eccentricity/diameter is an all-pairs O(V·(V+E)) computation; the scoped subgraph has 20001 nodes (cap "
            "20000). Narrow it with {node_type, relationship} scoping, or compute on a smaller subgraph.");
  EXPECT_EQ(diameter_scoped(g.graph(), std::nullopt, std::nullopt, kNoStop).error(), capped.error());
  // The edges' endpoints are 20,000 nodes: the largest scope that runs.
  const auto linked = structural_keys({"R"});
  const auto within = eccentricity_scoped(g.graph(), std::nullopt, linked, kNoStop);
  ASSERT_TRUE(within) << within.error();
  EXPECT_EQ(within->size(), 20'000u);
  EXPECT_EQ(diameter_scoped(g.graph(), std::nullopt, linked, kNoStop), 1u);
}

TEST(StructuralAlgorithmLimits, PassedDeadlineStopsWhereEachAlgorithmChecks) {
  const StopConditions passed{std::chrono::steady_clock::now() - std::chrono::seconds(1), nullptr};
  CentralityGraph g(3);
  g.link(0, 1);
  const NodeSet nothing_done(3);
  const std::vector<std::pair<const char*, std::optional<std::string>>> checking_first = {
      {"ready set", structural_error(ready_set_scoped(g.graph(), std::nullopt, std::nullopt, nothing_done, passed))},
      {"triangles", structural_error(triangle_count_scoped(g.graph(), std::nullopt, std::nullopt, passed))},
      {"coefficients", structural_error(clustering_coefficient_scoped(g.graph(), std::nullopt, std::nullopt, passed))},
      {"eccentricity", structural_error(eccentricity_scoped(g.graph(), std::nullopt, std::nullopt, passed))},
      {"diameter", structural_error(diameter_scoped(g.graph(), std::nullopt, std::nullopt, passed))},
  };
  for (const auto& [name, outcome] : checking_first) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome, algorithm_timeout_err());
  }
  // The on-demand core search checks before its first degree.
  StructuralGraph mapped(HopStorage::Mapped, 2, {{0, 1, "R"}});
  const auto on_demand = coreness_scoped(mapped.graph(), std::nullopt, std::nullopt, passed);
  ASSERT_FALSE(on_demand);
  EXPECT_EQ(on_demand.error(), algorithm_timeout_err());
  // Components and the materialised core search check only once 1,048,576 edges are walked.
  CentralityGraph many(2);
  // Edges alternate between 0->1 and 1->0 and end one short of the first check, so both algorithms
  // finish despite the passed deadline. Being parallel, they still give a core number of 1.
  for (std::uint32_t e = 0; e < 1'048'575; ++e) many.link(e % 2, 1 - e % 2);
  const auto components = [&] { return weakly_connected_components_scoped(many.graph(), std::nullopt, std::nullopt, passed); };
  const auto cores = [&] { return coreness_scoped(many.graph(), std::nullopt, std::nullopt, passed); };
  ASSERT_TRUE(components());
  ASSERT_TRUE(cores());
  EXPECT_EQ(cores()->at(0).count, 1u);
  // The self-loop joins nothing new, but it is the 1,048,576th edge walked and so triggers the
  // check.
  many.link(0, 0);
  EXPECT_EQ(components().error(), algorithm_timeout_err());
  EXPECT_EQ(cores().error(), algorithm_timeout_err());
}

}  // namespace
}  // namespace ombrel::graph::algorithms
