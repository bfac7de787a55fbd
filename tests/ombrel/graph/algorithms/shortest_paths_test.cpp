/*
 * Tries the single-path, cost-only and all-paths searches on small hand-built graphs and compares
 * the nodes, costs and order of what they return. A table covers direction, relationship types and
 * node types, with the path and cost searches required to agree on each row. Further tests cover
 * ties between equal paths, parallel edges, the cap on the number of paths, and searches stopped
 * by a deadline or a cancel flag.
 */
#include "ombrel/graph/algorithms/shortest_paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "centrality_fixture.hpp"

namespace ombrel::graph::algorithms {
namespace {

using testing::CentralityGraph;
using Names = std::optional<std::vector<std::string>>;

// `sp_names({})` is a list that is present but empty and admits nothing; leaving the argument out
// means no restriction.
Names sp_names(std::initializer_list<std::string> names) { return std::vector<std::string>(names); }

PathOptions path_options(PathDirection direction, Names types = std::nullopt, Names node_types = std::nullopt) {
  // The members are filled by position, so reordering `PathOptions` means reordering these values
  // as well.
  return PathOptions{std::move(types), std::move(node_types), {}, direction};
}

// The node lists of `paths` in creation names.
std::vector<NodeList> path_lists(const std::vector<PathResult>& paths) {
  std::vector<NodeList> lists;
  for (const PathResult& path : paths) lists.push_back(path.path);
  return lists;
}

TEST(ShortestPaths, Table) {
  // 0 -> 1 (R) and a chain 2 -> 3 -> 4 (R), with 4 -> 2 (S) closing it the other way.
  CentralityGraph g(5);
  g.link(0, 1);
  g.link(2, 3);
  g.link(3, 4);
  g.link(4, 2, "S");
  struct Case {
    const char* name;
    std::uint32_t source, target;
    PathOptions options;
    // Empty when no path is expected. The expected cost has no field of its own because it follows
    // from the path's length.
    std::optional<NodeList> path;
  };
  // A source equal to its target gives a path of one node even when no relationship type matches.
  // Node types restrict only the nodes between the ends: an empty set blocks 2 -> 3 -> 4 because
  // of node 3, yet leaves the direct 0 -> 1 open.
  const Case cases[] = {
      {"source is target", 3, 3, path_options(PathDirection::kOutgoing, sp_names({"NONE"})), NodeList{3}},
      {"along the edge", 0, 1, path_options(PathDirection::kOutgoing), NodeList{0, 1}},
      {"reversed edge outgoing", 1, 0, path_options(PathDirection::kOutgoing), std::nullopt},
      {"reversed edge both ways", 1, 0, path_options(PathDirection::kBoth), NodeList{1, 0}},
      {"reversed edge incoming", 1, 0, path_options(PathDirection::kIncoming), NodeList{1, 0}},
      {"unknown type", 0, 1, path_options(PathDirection::kBoth, sp_names({"NONE"})), std::nullopt},
      {"the short way by S", 2, 4, path_options(PathDirection::kBoth), NodeList{2, 4}},
      {"outgoing R only", 2, 4, path_options(PathDirection::kOutgoing, sp_names({"R"})), NodeList{2, 3, 4}},
      {"incoming S", 2, 4, path_options(PathDirection::kIncoming, sp_names({"S"})), NodeList{2, 4}},
      {"other component", 0, 3, path_options(PathDirection::kBoth), std::nullopt},
      {"no intermediate type", 2, 4, path_options(PathDirection::kOutgoing, std::nullopt, sp_names({})), std::nullopt},
      {"intermediate type allowed", 2, 4, path_options(PathDirection::kOutgoing, std::nullopt, sp_names({"N"})),
       NodeList{2, 3, 4}},
      {"direct edge under an empty type set", 0, 1, path_options(PathDirection::kBoth, std::nullopt, sp_names({})),
       NodeList{0, 1}},
      {"a missing node", 0, 99, path_options(PathDirection::kBoth), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = shortest_path(g.graph(), c.source, c.target, c.options);
    const auto cost = shortest_path_cost_with(g.graph(), c.source, c.target, c.options);
    // Both results must agree with the table before they are dereferenced below, and a row without
    // a path ends here.
    ASSERT_EQ(found.has_value(), c.path.has_value());
    ASSERT_EQ(cost.has_value(), c.path.has_value());
    if (!c.path) continue;
    EXPECT_EQ(found->path, *c.path);
    // Each edge costs 1, so {2, 3, 4} costs 2 and the single node {3} costs 0.
    EXPECT_EQ(found->cost, c.path->size() - 1);
    EXPECT_EQ(*cost, c.path->size() - 1);
  }
  const std::vector<PathResult> itself = {PathResult{{3}, 0}};
  EXPECT_EQ(all_shortest_paths_directed(g.graph(), 3, 3, sp_names({"NONE"}), {}), itself);
  EXPECT_EQ(all_shortest_paths_impl(g.graph(), 3, 3, std::nullopt, {}, false), itself);
  EXPECT_TRUE(all_shortest_paths_directed(g.graph(), 0, 1, sp_names({"NONE"}), {}).empty());
  // The one link between these nodes is 0 -> 1. The directed search cannot walk it backwards,
  // while the call below, with `false` as its last argument, can and finds {1, 0}.
  EXPECT_TRUE(all_shortest_paths_directed(g.graph(), 1, 0, std::nullopt, {}).empty());
  EXPECT_EQ(path_lists(all_shortest_paths_impl(g.graph(), 1, 0, std::nullopt, {}, false)),
            (std::vector<NodeList>{{1, 0}}));
}

// s = 0, a = 1, b = 2, t = 3; the storage lists a before b among s's outgoing neighbours.
TEST(ShortestPaths, TheDiamondGivesBothPathsLastRecordedFirst) {
  CentralityGraph g(4);
  g.link(0, 2);
  g.link(0, 1);
  g.link(1, 3);
  g.link(2, 3);
  // The order of the two paths depends on this listing, 1 before 2, although 0 -> 2 was linked
  // first. A change in storage order therefore stops the test here instead of showing up as
  // swapped paths.
  ASSERT_EQ(filtered_neighbors_outgoing(g.graph(), 0, std::nullopt), (NodeList{1, 2}));
  const auto paths = all_shortest_paths_directed(g.graph(), 0, 3, std::nullopt, {});
  EXPECT_EQ(path_lists(paths), (std::vector<NodeList>{{0, 2, 3}, {0, 1, 3}}));
  for (const PathResult& path : paths) EXPECT_EQ(path.cost, 2u);
}

// Outgoing neighbours repeat for each parallel edge, so the directed search returns {0, 1} twice.
// Undirected neighbours are listed once each, so that search returns it once. The self-loop at 1
// appears among the neighbours but adds no shortest path.
TEST(ShortestPaths, ParallelEdgesRepeatOnlyTheDirectedPath) {
  CentralityGraph g(2);
  g.link(0, 1);
  g.link(0, 1);
  g.link(1, 1);
  EXPECT_EQ(filtered_neighbors_outgoing(g.graph(), 0, std::nullopt), (NodeList{1, 1}));
  EXPECT_EQ(filtered_neighbors_outgoing(g.graph(), 1, std::nullopt), (NodeList{1}));
  EXPECT_EQ(filtered_neighbors_undirected(g.graph(), 1, ConnectionKeys{{storage::InternedKey::from_name("R")}}),
            (NodeList{0, 1}));
  EXPECT_EQ(path_lists(all_shortest_paths_directed(g.graph(), 0, 1, sp_names({"R"}), {})),
            (std::vector<NodeList>{{0, 1}, {0, 1}}));
  EXPECT_EQ(path_lists(all_shortest_paths_impl(g.graph(), 0, 1, sp_names({"R"}), {}, false)),
            (std::vector<NodeList>{{0, 1}}));
}

TEST(ShortestPaths, AtMost256OfManyPaths) {
  CentralityGraph g(302);
  // Each of the 300 middle nodes gives one path 0 -> middle -> 301 of the same length. Their
  // number must stay above `kMaxShortestPaths`, or the cap would not be reached.
  for (std::uint32_t middle = 1; middle <= 300; ++middle) {
    g.link(0, middle);
    g.link(middle, 301);
  }
  const auto paths = all_shortest_paths_directed(g.graph(), 0, 301, std::nullopt, {});
  ASSERT_EQ(paths.size(), kMaxShortestPaths);
  for (const PathResult& path : paths) EXPECT_EQ(path.path.size(), 3u);
  EXPECT_EQ(all_shortest_paths_impl(g.graph(), 0, 301, std::nullopt, {}, false).size(), kMaxShortestPaths);
}

// A chain of 3000 nodes takes more than 1000 expansions from end to end.
TEST(ShortestPaths, APassedDeadlineOrCancelFlagGivesNoPath) {
  constexpr std::uint32_t kLength = 3000;
  CentralityGraph g(kLength);
  for (std::uint32_t i = 0; i + 1 < kLength; ++i) g.link(i, i + 1);
  // Without a stop condition the far end is found at cost 2999, so the empty results below come
  // from stopping and not from a broken chain.
  ASSERT_EQ(shortest_path_cost_with(g.graph(), 0, kLength - 1, path_options(PathDirection::kOutgoing)),
            kLength - 1);
  std::atomic<bool> cancelled{true};
  // Each entry sets one condition and leaves the other out, so the deadline and the flag are
  // tested separately. The second holds a pointer to `cancelled`, which must outlive the loop.
  const StopConditions stops[] = {{std::chrono::steady_clock::now() - std::chrono::seconds(1), nullptr},
                                  {std::nullopt, &cancelled}};
  for (const StopConditions& stop : stops) {
    PathOptions options = path_options(PathDirection::kBoth);
    options.stop = stop;
    EXPECT_FALSE(shortest_path(g.graph(), 0, kLength - 1, options));
    EXPECT_FALSE(shortest_path_cost_with(g.graph(), 0, kLength - 1, options));
    EXPECT_TRUE(all_shortest_paths_directed(g.graph(), 0, kLength - 1, std::nullopt, stop).empty());
    EXPECT_TRUE(all_shortest_paths_impl(g.graph(), 0, kLength - 1, std::nullopt, stop, false).empty());
    // A short search ends before its first check.
    EXPECT_EQ(shortest_path_cost_with(g.graph(), 0, 5, options), 5u);
  }
}

}  // namespace
}  // namespace ombrel::graph::algorithms
