/*
 * Checks PageRank, betweenness, closeness and degree centrality against answers worked out by
 * hand, then against themselves under different thread pools. Small factories wrap each algorithm
 * in one common signature, so a single table can drive them all over tiny graphs. Separate tests
 * cover ranking order, edge type filters and the choice of sampled sources. The threaded tests
 * build one large seeded graph and compare scores node by node.
 */
#include "ombrel/graph/algorithms/centrality.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "centrality_fixture.hpp"
#include "ombrel/graph/algorithms/detail/centrality_support.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/core/parallel/parallel_region.hpp"

namespace ombrel::graph::algorithms {
namespace {

using testing::CentralityGraph;

using CentralityRun = std::function<CentralityScores(const dir_graph::DirGraph&, const NodeList&)>;

// Captures the options by value because the returned function outlives this call. One step on a ->
// b starts both nodes at 0.5. Each gets 0.15 / 2 = 0.075 plus half of the damped score of b, which
// has no out-edge: 0.85 * 0.5 / 2 = 0.2125. That makes 0.2875, and b adds 0.85 * 0.5 from a to
// reach 0.7125.
CentralityRun run_pagerank(PageRankOptions options = {}) {
  return [options](const dir_graph::DirGraph& g, const NodeList& nodes) {
    return pagerank(g, nodes, std::nullopt, options, StopConditions{});
  };
}
// Edges count in both directions, and a sampled run is scaled up. On the five-node path with
// sources 0 and 2, node 1 gathers 3 + 1 = 4; scaling by 5 / 2 and halving, since a pair is seen
// from both ends, gives 5.
CentralityRun run_betweenness(bool normalized, std::optional<std::size_t> sample = std::nullopt) {
  return [=](const dir_graph::DirGraph& g, const NodeList& nodes) {
    // Sources are positions in the node list, so they can be chosen only once the list is known.
    // The result is dereferenced unchecked below, so the sample must not be 0.
    const auto sources = sampled_source_indices(nodes.size(), sample);
    return betweenness_centrality(g, nodes, std::nullopt, normalized, sample, *sources, StopConditions{});
  };
}
// Distances are measured along edges into the node: on a -> b -> c, c is reached from 1 and 2
// steps away and scores 2 / 3, while a scores 0. Normalising multiplies by the share of other
// nodes that reach it, so b drops from 1 to 1 * 1 / 2. With a sample, only the sampled nodes get a
// row.
CentralityRun run_closeness(bool normalized, std::optional<std::size_t> sample = std::nullopt) {
  return [=](const dir_graph::DirGraph& g, const NodeList& nodes) {
    const auto sources = sampled_source_indices(nodes.size(), sample);
    return closeness_centrality(g, nodes, std::nullopt, normalized, *sources, StopConditions{});
  };
}
// Normalising divides by the number of other nodes, so the middle of a three-node path scores 2 /
// 2 = 1.
CentralityRun run_degree(bool normalized) {
  return [=](const dir_graph::DirGraph& g, const NodeList& nodes) {
    return degree_centrality(g, nodes, std::nullopt, normalized, StopConditions{});
  };
}

constexpr double kD = 0.85;
// What each node gets in one step before any edge from node 0 counts. Nodes 1 and 2 have no
// out-edges, so their joint 2 / 3 is damped and shared by three, and (1 - 0.85) / 3 is added. Node
// 0 then sends 0.85 / 9 along each of its three edges, and the doubled edge to node 1 counts
// twice.
const double kParallelBase = 2.0 / 3.0 * kD / 3.0 + (1.0 - kD) / 3.0;

TEST(CentralityReference, KnownAnswersOnSmallGraphs) {
  using Edges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    const char* name;
    std::uint32_t nodes;
    Edges edges;
    CentralityRun run;
    std::map<std::uint32_t, double> expected;  // creation index -> score, one entry per row
    // When set, the last node created stays out of the node list, and paths through it must not
    // count.
    bool last_outside_scope = false;
  };
  const Edges path{{0, 1}, {1, 2}};
  // In the node-set rows, node 4 offers a second two-step route from 0 to 2. Counting it would
  // upset the symmetry that gives the four cycle nodes equal scores.
  const Case cases[] = {
      {"pagerank, no edges", 3, {}, run_pagerank(), {{0, 1.0 / 3}, {1, 1.0 / 3}, {2, 1.0 / 3}}},
      {"pagerank, max_iterations 0", 3, path, run_pagerank({.max_iterations = 0}), {{0, 1.0 / 3}, {1, 1.0 / 3}, {2, 1.0 / 3}}},
      {"betweenness, no edges", 3, {}, run_betweenness(false), {{0, 0}, {1, 0}, {2, 0}}},
      {"closeness, no edges", 3, {}, run_closeness(true), {{0, 0}, {1, 0}, {2, 0}}},
      {"degree, no edges", 3, {}, run_degree(true), {{0, 0}, {1, 0}, {2, 0}}},
      {"betweenness, a -> b <- c", 3, {{0, 1}, {2, 1}}, run_betweenness(false), {{0, 0}, {1, 1}, {2, 0}}},
      {"betweenness, a <- b -> c, normalised", 3, {{1, 0}, {1, 2}}, run_betweenness(true), {{0, 0}, {1, 1}, {2, 0}}},
      {"closeness, a -> b -> c", 3, path, run_closeness(false), {{0, 0}, {1, 1}, {2, 2.0 / 3}}},
      {"closeness, a -> b -> c, normalised", 3, path, run_closeness(true), {{0, 0}, {1, 0.5}, {2, 2.0 / 3}}},
      {"degree, a -> b -> c, normalised", 3, path, run_degree(true), {{0, 0.5}, {1, 1}, {2, 0.5}}},
      {"degree, self-loop adds 2", 2, {{0, 1}, {1, 1}}, run_degree(false), {{0, 1}, {1, 3}}},
      {"pagerank, one step of a -> b", 2, {{0, 1}}, run_pagerank({.max_iterations = 1}), {{0, 0.2875}, {1, 0.7125}}},
      {"pagerank, self-loop in out-degree", 2, {{0, 1}, {0, 0}}, run_pagerank({.max_iterations = 1}), {{0, 0.5}, {1, 0.5}}},
      {"betweenness, self-loop", 3, {{0, 1}, {1, 1}, {1, 2}}, run_betweenness(false), {{0, 0}, {1, 1}, {2, 0}}},
      {"closeness, self-loop", 3, {{0, 1}, {1, 2}, {2, 2}}, run_closeness(false), {{0, 0}, {1, 1}, {2, 2.0 / 3}}},
      {"degree, parallel edges", 3, {{0, 1}, {0, 1}, {1, 2}}, run_degree(false), {{0, 2}, {1, 3}, {2, 1}}},
      {"pagerank, parallel edges", 3, {{0, 1}, {0, 1}, {0, 2}}, run_pagerank({.max_iterations = 1}),
       {{0, kParallelBase}, {1, kParallelBase + 2 * kD / 9}, {2, kParallelBase + kD / 9}}},
      {"betweenness, parallel and opposite edges", 3, {{0, 1}, {1, 0}, {0, 1}, {1, 2}}, run_betweenness(false),
       {{0, 0}, {1, 1}, {2, 0}}},
      {"closeness, parallel edges", 3, {{0, 1}, {0, 1}, {1, 2}}, run_closeness(false), {{0, 0}, {1, 1}, {2, 2.0 / 3}}},
      {"betweenness, 2 of 5 sources", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, run_betweenness(false, 2),
       {{0, 0}, {1, 5}, {2, 2.5}, {3, 2.5}, {4, 0}}},
      {"closeness, 2 of 5 sources", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, run_closeness(false, 2), {{0, 0}, {2, 2.0 / 3}}},
      {"betweenness, sample of n is exact", 3, path, run_betweenness(false, 3), {{0, 0}, {1, 1}, {2, 0}}},
      {"pagerank, 4-cycle in a node set", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {4, 2}}, run_pagerank(),
       {{0, 0.25}, {1, 0.25}, {2, 0.25}, {3, 0.25}}, true},
      {"betweenness, 4-cycle in a node set", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {4, 2}}, run_betweenness(false),
       {{0, 0.5}, {1, 0.5}, {2, 0.5}, {3, 0.5}}, true},
      {"closeness, 4-cycle in a node set", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {4, 2}}, run_closeness(false),
       {{0, 0.5}, {1, 0.5}, {2, 0.5}, {3, 0.5}}, true},
      {"degree, 4-cycle in a node set", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {4, 2}}, run_degree(false),
       {{0, 2}, {1, 2}, {2, 2}, {3, 2}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CentralityGraph g(c.nodes);
    for (const auto& [from, to] : c.edges) g.link(from, to);
    // Sized from the slot bound after the nodes exist, so their indices fit.
    NodeSet scope(g.graph().backend.node_slot_bound());
    // Comparing i + 1 leaves out the last node without subtracting from an unsigned count.
    for (std::uint32_t i = 0; i + 1 < c.nodes; ++i) scope.insert(g.node(i));
    const NodeList nodes = c.last_outside_scope ? scoped_node_set(g.graph(), &scope) : g.everyone();
    const auto results = c.run(g.graph(), nodes);
    ASSERT_TRUE(results) << results.error();
    // Equal sizes plus a successful lookup for each expected node rule out extra rows.
    ASSERT_EQ(results->size(), c.expected.size());
    for (std::size_t r = 1; r < results->size(); ++r) EXPECT_GE((*results)[r - 1].score, (*results)[r].score);
    for (const auto& [index, score] : c.expected) {
      // Expected scores are keyed by creation order, so they are translated to backend indices
      // before the search.
      const auto row = std::find_if(results->begin(), results->end(),
                                    [&](const CentralityResult& result) { return result.node == g.node(index); });
      ASSERT_NE(row, results->end()) << "node " << index;
      EXPECT_NEAR(row->score, score, 1e-12) << "node " << index;
    }
  }
}

TEST(CentralityReference, RanksHighestFirstWithTiesInNodeListOrder) {
  CentralityGraph g(4);
  g.link(3, 2);
  g.link(2, 1);
  const auto by_degree = degree_centrality(g.graph(), g.everyone(), std::nullopt, false, StopConditions{});
  ASSERT_TRUE(by_degree);
  // Nodes 1 and 3 tie at degree 1 and keep their node list order, although 3 was linked first.
  EXPECT_EQ(*by_degree, (std::vector<CentralityResult>{{g.node(2), 2}, {g.node(1), 1}, {g.node(3), 1}, {g.node(0), 0}}));
  const double nan = std::nan("");
  // NaN scores go last, even below -1, and keep their order among themselves. -0.0 and 0.0 count
  // as a tie, so 5 stays ahead of 6.
  const auto mixed = detail::ranked({{0, nan}, {1, 1}, {2, nan}, {3, 2}, {4, 1}, {5, -0.0}, {6, 0.0}, {7, -1}});
  const std::vector<std::uint32_t> order{3, 1, 4, 5, 6, 7, 0, 2};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(mixed[i].node, order[i]);
}

TEST(CentralityReference, ConnectionTypesFilterTheEdges) {
  CentralityGraph g(3);
  g.link(0, 1, "KEEP");
  g.link(1, 2, "DROP");
  using Keys = std::vector<storage::InternedKey>;
  // No filter counts both edges, a filter naming KEEP counts just the first, and an empty filter
  // matches no edge at all, so it is not the same as having none.
  const struct {
    ConnectionKeys keys;
    std::vector<double> degrees;
  } cases[] = {{std::nullopt, {1, 2, 1}}, {Keys{storage::InternedKey::from_name("KEEP")}, {1, 1, 0}}, {Keys{}, {0, 0, 0}}};
  for (const auto& c : cases) {
    const auto ranked = degree_centrality(g.graph(), g.everyone(), c.keys, false, StopConditions{});
    ASSERT_TRUE(ranked);
    for (const CentralityResult& row : *ranked) {
      // Rows arrive ranked by score, so each is mapped back to its creation position before the
      // lookup.
      EXPECT_EQ(row.score, c.degrees[row.node == g.node(0) ? 0 : row.node == g.node(1) ? 1 : 2]);
    }
  }
}

TEST(CentralityReference, SampledSourcesAreEvenlySpread) {
  using Sources = std::vector<std::uint32_t>;
  // A sample at or above the node count selects all nodes, as 9 of 3 does, and the first node is
  // chosen whenever there are any.
  const struct {
    std::size_t n;
    std::optional<std::size_t> sample;
    Sources sources;
  } cases[] = {{5, std::nullopt, {0, 1, 2, 3, 4}}, {5, 2, {0, 2}}, {7, 3, {0, 2, 4}}, {5, 5, {0, 1, 2, 3, 4}},
               {3, 9, {0, 1, 2}}, {0, std::nullopt, {}}, {10, 1, {0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " of " << c.sample.value_or(0));
    const auto sources = sampled_source_indices(c.n, c.sample);
    ASSERT_TRUE(sources);
    EXPECT_EQ(*sources, c.sources);
  }
  for (const std::size_t n : {std::size_t{5}, std::size_t{0}}) {
    // Zero is refused even for an empty graph, where leaving the sample out is accepted and gives
    // no sources.
    const auto refused = sampled_source_indices(n, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "sample_size must be greater than 0");
  }
}

// 20,000 nodes, about 1.5 random out-edges each, some of them self-loops and parallel edges.
CentralityGraph threaded_graph() {
  // The generator's output sequence is fixed by the standard and reduced with plain remainders, so
  // the same graph is built on each run.
  CentralityGraph g(20'000);
  std::mt19937 rng(7);
  for (std::uint32_t i = 0; i < 30'000; ++i) {
    const std::uint32_t from = rng() % 20'000;
    const std::uint32_t to = rng() % 50 == 0 ? from : rng() % 20'000;
    g.link(from, to);
    if (rng() % 50 == 0) g.link(from, to);
  }
  return g;
}

// Results are dereferenced without a check, so this suits only inputs on which all the algorithms
// succeed. Their order here gives the index that the caller traces.
std::vector<std::vector<CentralityResult>> all_four(const CentralityGraph& g) {
  const NodeList nodes = g.everyone();
  // Betweenness runs from 200 sources rather than all 20,000, which keeps the work down; closeness
  // takes them all.
  const auto sampled = *sampled_source_indices(nodes.size(), 200);
  const auto every = *sampled_source_indices(nodes.size(), std::nullopt);
  const StopConditions none;
  // With a positive tolerance, rounding that varies with the thread count could stop one run an
  // iteration before another.
  return {*pagerank(g.graph(), nodes, std::nullopt, {.tolerance = 0}, none),
          *betweenness_centrality(g.graph(), nodes, std::nullopt, true, 200, sampled, none),
          *closeness_centrality(g.graph(), nodes, std::nullopt, true, every, none),
          *degree_centrality(g.graph(), nodes, std::nullopt, true, none)};
}

void expect_same_scores(const std::vector<CentralityResult>& expected, const std::vector<CentralityResult>& got) {
  ASSERT_EQ(expected.size(), got.size());
  // Compares by node, not by row: a rounding difference can swap the ranks of two nearly equal
  // scores without either being wrong.
  std::map<std::uint32_t, double> by_node;
  for (const CentralityResult& row : expected) by_node[row.node] = row.score;
  for (const CentralityResult& row : got) {
    const double want = by_node.at(row.node);
    // The tolerance is relative, so an expected score of 0 must be matched exactly.
    EXPECT_LE(std::abs(row.score - want), 1e-12 * std::abs(want)) << "node " << row.node;
  }
}

TEST(CentralityThreads, ScoresDoNotDependOnThePool) {
  const CentralityGraph g = threaded_graph();
  // An arena limited to one thread gives the serial result that the other two runs are held
  // against.
  tbb::task_arena one_thread(1);
  const auto alone = one_thread.execute([&] { return all_four(g); });
  const auto tbb_pool = all_four(g);
  auto query_pool = core::parallel::QueryPool::start(4, core::parallel::start_query_thread);
  ASSERT_TRUE(query_pool);
  // Runs the same work on the four-thread query pool, whose owner stays alive until the end of the
  // test.
  const auto on_query_pool = core::parallel::install(query_pool->get(), [&] { return all_four(g); });
  for (std::size_t algorithm = 0; algorithm < alone.size(); ++algorithm) {
    SCOPED_TRACE(algorithm);
    ASSERT_EQ(alone[algorithm].size(), 20'000u);
    expect_same_scores(alone[algorithm], tbb_pool[algorithm]);
    expect_same_scores(alone[algorithm], on_query_pool[algorithm]);
  }
}

TEST(CentralityThreads, NanDampingGivesEveryNodeInNodeListOrder) {
  const CentralityGraph g = threaded_graph();
  const NodeList nodes = g.everyone();
  // NaN damping turns each score into NaN, so no comparison between scores can rank the rows. They
  // must all still be returned, in the order of the node list.
  const auto ranked = pagerank(g.graph(), nodes, std::nullopt, {.damping_factor = std::nan("")}, StopConditions{});
  ASSERT_TRUE(ranked);
  ASSERT_EQ(ranked->size(), nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ((*ranked)[i].node, nodes[i]);
    EXPECT_TRUE(std::isnan((*ranked)[i].score));
  }
}

}  // namespace
}  // namespace ombrel::graph::algorithms
