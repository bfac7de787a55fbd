/*
 * Checks scoped neighbour lists and node sets against answers worked out from a plain record of
 * edges. Small random graphs are written to storage and to that record together, and a simple
 * oracle turns the record into sorted lists of positions. The prebuilt adjacency and the on-demand
 * source must both match the oracle, on memory, mapped and disk storage. A last test, on memory
 * storage alone, removes an edge and a node and checks that neither shows up again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../core/pattern_matching/hop_fixture.hpp"
#include "ombrel/graph/algorithms/community.hpp"
#include "ombrel/graph/algorithms/graph_algorithms.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"

namespace ombrel::graph::algorithms {
namespace {

using core::pattern_matching::testing::HopGraph;
using core::pattern_matching::testing::HopStorage;
using core::pattern_matching::testing::hop_storage_label;
using storage::InternedKey;

constexpr const char* kScopedTypes[] = {"R0", "R1", "R2"};

// The ends are node ids as the graph handed them out, not positions in a node list; `type` is an
// index into `kScopedTypes`.
struct ScopedEdge {
  std::uint32_t source;
  std::uint32_t target;
  int type;
};

// A random graph of A and B nodes whose edges include self-loops, parallel and opposite edges
// of three types, with the edges kept aside as the oracle's input.
struct RandomScopedGraph {
  HopGraph hop;
  std::vector<std::uint32_t> a_nodes;
  std::vector<std::uint32_t> b_nodes;
  std::vector<ScopedEdge> edges;

  RandomScopedGraph(HopStorage kind, unsigned seed) : hop(kind) {
    std::mt19937 rng(seed);
    // Gives 3 to 12 nodes. The count must stay above zero because the edge loop takes remainders
    // by `all.size()`, and so few nodes make repeated pairs common.
    const int count = 3 + static_cast<int>(rng() % 10);
    std::vector<std::uint32_t> all;
    for (int i = 0; i < count; ++i) {
      const bool is_a = rng() % 2 == 0;
      const std::uint32_t node = hop.node(is_a ? "A" : "B");
      (is_a ? a_nodes : b_nodes).push_back(node);
      all.push_back(node);
    }
    // Between 0 and 24 rounds of one to three edges each, so a graph without edges is possible
    // too.
    const int edge_count = static_cast<int>(rng() % 25);
    for (int e = 0; e < edge_count; ++e) {
      const std::uint32_t source = all[rng() % all.size()];
      // One draw in five is forced to be a self-loop; the other draws can still hit the source by
      // chance.
      const std::uint32_t target = rng() % 5 == 0 ? source : all[rng() % all.size()];
      add(source, target, static_cast<int>(rng() % 3));
      if (rng() % 4 == 0) add(source, target, static_cast<int>(rng() % 3));  // parallel
      if (rng() % 4 == 0) add(target, source, static_cast<int>(rng() % 3));  // opposite
    }
    hop.seal();
  }

  // Writes to the graph and to the record in one step. An edge added through `hop.edge` alone
  // would be unknown to the oracle and make the comparisons fail.
  void add(std::uint32_t source, std::uint32_t target, int type) {
    hop.edge(source, target, kScopedTypes[type]);
    edges.push_back({source, target, type});
  }
};

// An empty list gives a filter that is present but lets no type through, which differs from
// `std::nullopt`, where all types pass.
ConnectionKeys scoped_keys(std::initializer_list<int> types) {
  std::vector<InternedKey> keys;
  for (const int type : types) keys.push_back(InternedKey::from_name(kScopedTypes[type]));
  return keys;
}

bool scoped_type_allowed(const ConnectionKeys& keys, int type) {
  return !keys || std::find(keys->begin(), keys->end(), InternedKey::from_name(kScopedTypes[type])) != keys->end();
}

// The expected lists, from the edges the graph was built with.
std::vector<std::vector<std::uint32_t>> oracle_neighbors(const std::vector<ScopedEdge>& edges, const NodeList& nodes,
                                                         const ConnectionKeys& keys) {
  // Sets merge parallel and opposite edges into one entry and keep the positions ascending, the
  // order the tests demand of the real lists.
  std::vector<std::set<std::uint32_t>> sets(nodes.size());
  const auto position = [&](std::uint32_t node) {
    // A node outside the scope yields `nodes.size()`, which the edge loop uses as its sign to drop
    // the edge.
    return static_cast<std::size_t>(std::find(nodes.begin(), nodes.end(), node) - nodes.begin());
  };
  for (const ScopedEdge& edge : edges) {
    const std::size_t s = position(edge.source);
    const std::size_t t = position(edge.target);
    // With nodes {4, 7, 9}, an edge 9 -> 4 has s = 2 and t = 0, so list 0 gains 2 and list 2 gains
    // 0. An edge 4 -> 9 then changes nothing, and 7 -> 7 is dropped as a self-loop.
    if (s == nodes.size() || t == nodes.size() || s == t || !scoped_type_allowed(keys, edge.type)) continue;
    sets[s].insert(static_cast<std::uint32_t>(t));
    sets[t].insert(static_cast<std::uint32_t>(s));
  }
  std::vector<std::vector<std::uint32_t>> lists;
  for (const auto& set : sets) lists.emplace_back(set.begin(), set.end());
  return lists;
}

class ScopedAdjacency : public ::testing::TestWithParam<HopStorage> {};

TEST_P(ScopedAdjacency, OnDemandListsEqualMaterialisedOnesAndTheEdges) {
  for (unsigned seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE(seed);
    RandomScopedGraph g(GetParam(), seed);
    const auto scope = g.hop.graph().backend.begin_query();
    NodeList everyone = scoped_node_set(g.hop.graph(), nullptr);
    NodeList some;
    // Taking every second node leaves edges that point out of the scope and pulls positions away
    // from those in the full list: `everyone[2]` sits at position 1.
    for (std::size_t i = 0; i < everyone.size(); i += 2) some.push_back(everyone[i]);
    for (const NodeList& nodes : {everyone, some}) {
      for (const ConnectionKeys& keys : {ConnectionKeys{}, scoped_keys({0, 2}), scoped_keys({})}) {
        // 99 marks a missing filter in the trace; the filters that are present have 2 keys or 0.
        SCOPED_TRACE(::testing::Message() << nodes.size() << " nodes, keys " << (keys ? keys->size() : 99));
        const auto expected = oracle_neighbors(g.edges, nodes, keys);
        const auto built = build_scoped_adjacency_over(g.hop.graph(), nodes, keys, StopConditions{});
        ASSERT_TRUE(built) << built.error();
        EXPECT_EQ(built->nodes, nodes);
        const DedupNeighborSource source(g.hop.graph(), nodes, keys);
        std::vector<std::uint32_t> out{99, 98};  // reused between calls, emptied by each
        for (std::uint32_t i = 0; i < nodes.size(); ++i) {
          const auto row = built->neighbors.row(i);
          // Rows hold positions in `nodes`, not node ids, and are compared as sequences, so a
          // wrong order or a repeated neighbour fails too.
          EXPECT_EQ(std::vector<std::uint32_t>(row.begin(), row.end()), expected[i]) << "position " << i;
          source.neighbors_deduped(i, out);
          EXPECT_EQ(out, expected[i]) << "position " << i;
        }
      }
    }
  }
}

TEST_P(ScopedAdjacency, UniverseOfTypesAndOfRelationships) {
  for (unsigned seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE(seed);
    RandomScopedGraph g(GetParam(), seed);
    const auto& graph = g.hop.graph();
    // B nodes come first because the call below names "B" before "A". The unknown name adds
    // nothing, and the R1 filter passed along does not remove nodes when node types are given.
    NodeList by_types = g.b_nodes;
    by_types.insert(by_types.end(), g.a_nodes.begin(), g.a_nodes.end());
    using Names = std::optional<std::vector<std::string>>;
    EXPECT_EQ(scoped_universe(graph, Names({"B", "Nope", "A"}), scoped_keys({1})), by_types);
    EXPECT_EQ(scoped_universe(graph, Names({"Nope"}), std::nullopt), NodeList{});
    // A list of no names selects no nodes, whereas an absent list leaves the choice to the
    // relationship types.
    EXPECT_EQ(scoped_universe(graph, Names(std::vector<std::string>{}), std::nullopt), NodeList{});
    // Without node types, the expected universe is each end of an R1 edge, once and in ascending
    // order; a self-loop contributes its single node.
    std::set<std::uint32_t> ends;
    for (const ScopedEdge& edge : g.edges) {
      if (edge.type != 1) continue;
      ends.insert(edge.source);
      ends.insert(edge.target);
    }
    EXPECT_EQ(scoped_universe(graph, std::nullopt, scoped_keys({1})), NodeList(ends.begin(), ends.end()));
    EXPECT_EQ(scoped_universe(graph, std::nullopt, std::nullopt), scoped_node_set(graph, nullptr));
  }
}

// The label becomes part of the test name, so it has to be unique for each storage and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Storages, ScopedAdjacency,
                         ::testing::Values(HopStorage::Memory, HopStorage::Mapped, HopStorage::Disk),
                         [](const auto& info) { return hop_storage_label(info.param); });

TEST(ScopedNodeSet, KeepsStorageOrderAndSkipsRemovedNodesAndEdges) {
  HopGraph g(HopStorage::Memory);
  std::vector<std::uint32_t> nodes;
  for (int i = 0; i < 6; ++i) nodes.push_back(g.node("A"));
  const std::uint32_t dropped_edge = g.edge(nodes[0], nodes[1], "R0");
  g.edge(nodes[1], nodes[2], "R0");
  auto& backend = g.graph().backend;
  ASSERT_TRUE(backend.remove_edge(dropped_edge));
  ASSERT_TRUE(backend.remove_node(nodes[4]));
  NodeSet set(backend.node_slot_bound());
  // The insertion order differs from storage order on purpose. `nodes[4]` is inserted although it
  // was removed, and `nodes[3]` is left out although it is still there.
  for (const std::uint32_t node : {nodes[5], nodes[4], nodes[0], nodes[1], nodes[2]}) set.insert(node);
  const NodeList scoped = scoped_node_set(g.graph(), &set);
  EXPECT_EQ(scoped, (NodeList{nodes[0], nodes[1], nodes[2], nodes[5]}));
  EXPECT_EQ(scoped_node_set(g.graph(), nullptr), (NodeList{nodes[0], nodes[1], nodes[2], nodes[3], nodes[5]}));
  const NodeSet empty(backend.node_slot_bound());
  // An empty set selects nothing, while a null pointer selects all remaining nodes.
  EXPECT_EQ(scoped_node_set(g.graph(), &empty), NodeList{});
  const auto built = build_scoped_adjacency_over(g.graph(), scoped, std::nullopt, StopConditions{});
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->neighbors.row(0).empty());  // its one edge was removed
  // `scoped` is nodes 0, 1, 2 and 5, so row 1 belongs to `nodes[1]`, and its one neighbour left,
  // `nodes[2]`, is at position 2.
  EXPECT_EQ(std::vector<std::uint32_t>(built->neighbors.row(1).begin(), built->neighbors.row(1).end()),
            std::vector<std::uint32_t>{2});
}

}  // namespace
}  // namespace ombrel::graph::algorithms
