/*
 * Runs Louvain and Leiden on seeded random graphs and judges the results in two ways. The first
 * test writes each graph to a temporary directory, lets a python3 child process work out a
 * reference modularity, and wants both algorithms to come within 0.03 of it or above it. The
 * second needs no Python: it recomputes the modularity of each level from the graph and, for
 * Leiden, searches the graph for communities that fall into separate parts. The generators take
 * fixed seeds, so a failure repeats with the same standard library.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "community_fixture.hpp"
#include "ombrel/graph/algorithms/community.hpp"

// Louvain and Leiden against networkx: the modularity they reach on generated graphs, and
// communities that hold together.
namespace ombrel::graph::algorithms {
namespace {

using testing::communities_of;
using testing::community_graph;
using testing::HopStorage;
using testing::WeightedEdge;

// Node ids run from 0 to `nodes` - 1. A node without edges shows up only in that count, so
// consumers must size their tables by `nodes` and not by the ids found in `edges`.
struct Generated {
  const char* name;
  std::uint32_t nodes;
  std::vector<WeightedEdge> edges;
};

// `groups` groups of `size` nodes, each pair inside a group joined with chance `inside` and
// each other pair with chance `outside`.
Generated planted(std::uint32_t groups, std::uint32_t size, double inside, double outside, unsigned seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution in(inside), out(outside);
  Generated g{"planted partition", groups * size, {}};
  for (std::uint32_t a = 0; a < g.nodes; ++a) {
    for (std::uint32_t b = a + 1; b < g.nodes; ++b) {
      // Integer division gives the group: with `size` 25, nodes 0 to 24 are group 0 and node 25
      // opens group 1. Since `b` starts at `a` + 1, each pair is drawn once and no self loop or
      // parallel edge arises.
      if ((a / size == b / size) ? in(rng) : out(rng)) g.edges.push_back({a, b});
    }
  }
  return g;
}

// `edges` edges between uniformly drawn ends; self loops and parallel edges stay.
Generated uniform(std::uint32_t nodes, std::uint32_t edges, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::uint32_t> end(0, nodes - 1);
  Generated g{"uniform random", nodes, {}};
  // Braced initialisers are evaluated left to right, so the first draw is the source on each
  // compiler.
  for (std::uint32_t i = 0; i < edges; ++i) g.edges.push_back({end(rng), end(rng)});
  return g;
}

// Each new node joins `links` earlier nodes chosen by degree, with weights 1 to 5.
Generated preferential(std::uint32_t nodes, std::uint32_t links, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> weight(1, 5);
  Generated g{"preferential attachment, weighted", nodes, {}};
  // A node is listed once for each edge end it has, so a uniform draw from the list favours nodes
  // by degree. Node 0 is entered by hand because the first draw needs a list that is not empty.
  std::vector<std::uint32_t> ends{0};
  for (std::uint32_t node = 1; node < nodes; ++node) {
    // `k < node` holds the first nodes back: with `links` 3, node 1 gets one link, node 2 two, and
    // node 3 onwards three.
    for (std::uint32_t k = 0; k < links && k < node; ++k) {
      const std::uint32_t other = ends[std::uniform_int_distribution<std::size_t>(0, ends.size() - 1)(rng)];
      g.edges.push_back({node, other, static_cast<double>(weight(rng))});
      ends.push_back(other);
      ends.push_back(node);
    }
  }
  return g;
}

// networkx's best modularity over Louvain runs with seeds 1, 2 and 3 (as a multigraph when
// edges repeat, so that parallel edges add their weights); none when Python or networkx is
// missing.
std::optional<double> networkx_best(const Generated& g, const std::filesystem::path& dir) {
  const std::filesystem::path edges = dir / "edges.txt";
  std::ofstream out(edges);
  for (const WeightedEdge& e : g.edges) out << e.from << ' ' << e.to << ' ' << e.weight << '\n';
  // Closing flushes the buffered edges; the child process could otherwise read a file cut short.
  out.close();
  // Doubled braces come out of fmt as single ones, and the lone `{}` takes the node count, which
  // keeps nodes without edges in the graph. `nx.Graph` holds one edge per pair, so the loop adds
  // to the weight already there: two lines "3 7 1" give weight 2.
  const std::string script = fmt::format(
      "import sys\n"
      "import networkx as nx\n"
      "from networkx.algorithms import community as nc\n"
      "g = nx.Graph()\n"
      "g.add_nodes_from(range({}))\n"
      "for line in open(sys.argv[1]):\n"
      "    a, b, w = line.split()\n"
      "    a, b, w = int(a), int(b), float(w)\n"
      "    g.add_edge(a, b, weight=g.get_edge_data(a, b, {{'weight': 0.0}})['weight'] + w)\n"
      "print(max(nc.modularity(g, nc.louvain_communities(g, weight='weight', seed=s), weight='weight') "
      "for s in (1, 2, 3)))\n",
      g.nodes);
  const std::filesystem::path program = dir / "best.py";
  // The unnamed stream is destroyed at the end of this statement, so the script is complete on
  // disk before python3 starts.
  std::ofstream(program) << script;
  const std::string command = fmt::format("python3 '{}' '{}' 2>/dev/null", program.string(), edges.string());
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  double best = 0.0;
  const bool read = std::fscanf(pipe, "%lf", &best) == 1;
  // `pclose` stands first so that the child is reaped even when nothing could be read. A failed
  // import ends python3 with a non-zero status and so gives no value.
  if (pclose(pipe) != 0 || !read) return std::nullopt;
  return best;
}

// True when the members of every community of `result` are joined inside it.
bool communities_hold_together(const Generated& g, const CommunityResult& result) {
  std::vector<std::uint32_t> community(g.nodes);
  // Assignment i is taken to belong to node i. Community numbers index `community_seen` below, so
  // they must be less than `num_communities`.
  for (std::uint32_t i = 0; i < result.assignments.size(); ++i) community[i] = result.assignments[i].community;
  std::vector<std::vector<std::uint32_t>> within(g.nodes);
  for (const WeightedEdge& e : g.edges) {
    // Edges between communities are left out, so a path through an outside node does not count as
    // holding a community together.
    if (community[e.from] != community[e.to]) continue;
    within[e.from].push_back(e.to);
    within[e.to].push_back(e.from);
  }
  std::vector<bool> seen(g.nodes, false), community_seen(result.num_communities, false);
  // Each unseen start opens a new connected part. If nodes 0, 1 and 2 share a community whose one
  // inner edge is 0-1, the search from 0 marks 0 and 1, and the start at 2 finds the community
  // already marked.
  for (std::uint32_t start = 0; start < g.nodes; ++start) {
    if (seen[start]) continue;
    if (community_seen[community[start]]) return false;  // a second part of one community
    community_seen[community[start]] = true;
    std::vector<std::uint32_t> stack{start};
    seen[start] = true;
    while (!stack.empty()) {
      const std::uint32_t node = stack.back();
      stack.pop_back();
      for (const std::uint32_t next : within[node]) {
        if (!seen[next]) {
          seen[next] = true;
          stack.push_back(next);
        }
      }
    }
  }
  return true;
}

// Detection and the recomputed modularity must be given the same weight property, or their values
// could not be compared.
const std::optional<std::string> kWeight = std::string("w");

TEST(LouvainModularity, ReachesWhatNetworkxReaches) {
  // The process id keeps test processes that run at the same time from overwriting each other's
  // files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("louvain-{}", getpid());
  std::filesystem::create_directories(dir);
  const Generated graphs[] = {planted(8, 25, 0.3, 0.02, 7), uniform(500, 1500, 11), preferential(1000, 3, 5)};
  for (const Generated& g : graphs) {
    SCOPED_TRACE(g.name);
    const std::optional<double> best = networkx_best(g, dir);
    if (!best) {
      // Leaves the whole test, not just this graph.
      GTEST_SKIP() << "python3 with networkx is needed";
    }
    const auto graph = community_graph(HopStorage::Memory, g.nodes, g.edges);
    const auto scope = graph->graph().backend.begin_query();
    const auto louvain = louvain_levels(graph->graph(), 1.0, kWeight, std::nullopt, nullptr, {});
    ASSERT_TRUE(louvain) << louvain.error();
    // Both sides are heuristics, so equal values cannot be expected. With a best of 0.42 the limit
    // is 0.39: 0.40 passes, 0.38 fails, and anything higher is welcome.
    EXPECT_GT(louvain->modularity, *best - 0.03) << "networkx reaches " << *best;
    const auto leiden = leiden_levels(graph->graph(), 1.0, kWeight, std::nullopt, nullptr, {});
    ASSERT_TRUE(leiden) << leiden.error();
    EXPECT_GT(leiden->modularity, *best - 0.03) << "networkx reaches " << *best;
  }
  std::filesystem::remove_all(dir);
}

TEST(LouvainModularity, NoLevelLowersModularityAndLeidenCommunitiesHoldTogether) {
  const Generated graphs[] = {planted(8, 25, 0.3, 0.02, 3), uniform(400, 900, 17), preferential(800, 2, 9)};
  for (const Generated& g : graphs) {
    SCOPED_TRACE(g.name);
    const auto graph = community_graph(HopStorage::Memory, g.nodes, g.edges);
    const auto scope = graph->graph().backend.begin_query();
    const NodeList nodes = scoped_node_set(graph->graph(), nullptr);
    for (const auto& detect : {&louvain_levels, &leiden_levels}) {
      const auto result = detect(graph->graph(), 1.0, kWeight, std::nullopt, nullptr, {});
      ASSERT_TRUE(result) << result.error();
      // Modularity does not go below -0.5, so the first level passes whatever it reaches.
      double previous = -1.0;
      for (const auto& level : result->levels) {
        const double modularity =
            build_community_result(graph->graph(), nodes, {communities_of(level)}, kWeight, std::nullopt).modularity;
        // The small allowance absorbs floating-point rounding between two levels of equal
        // modularity.
        EXPECT_GE(modularity, previous - 1e-12);
        previous = modularity;
      }
      // Louvain is left out because it can produce communities that are not connected inside;
      // Leiden is designed to rule that out.
      if (detect == &leiden_levels) {
        EXPECT_TRUE(communities_hold_together(g, *result));
      }
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::algorithms
