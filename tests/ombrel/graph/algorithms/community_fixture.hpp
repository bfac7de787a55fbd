#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "../core/pattern_matching/hop_fixture.hpp"
#include "ombrel/graph/algorithms/community.hpp"

namespace ombrel::graph::algorithms::testing {

using core::pattern_matching::testing::HopGraph;
using core::pattern_matching::testing::HopStorage;

// One edge of a community test graph, between creation indices.
struct WeightedEdge {
  std::uint32_t from;
  std::uint32_t to;
  double weight = 1.0;
  const char* type = "R";
};

// A graph of `count` nodes of type N on one storage, node i created i-th (so at position i),
// each edge carrying its weight as the Float64 property "w".
inline std::unique_ptr<HopGraph> community_graph(HopStorage kind, std::uint32_t count,
                                                 const std::vector<WeightedEdge>& edges) {
  auto graph = std::make_unique<HopGraph>(kind);
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t i = 0; i < count; ++i) nodes.push_back(graph->node("N"));
  for (const WeightedEdge& edge : edges) {
    graph->edge(nodes[edge.from], nodes[edge.to], edge.type, {{"w", datatypes::Value::float64(edge.weight)}});
  }
  graph->seal();
  return graph;
}

// Two triangles on positions 0-2 and 3-5 joined by the edge 2-3.
inline std::vector<WeightedEdge> bridged_triangles() {
  return {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 5}, {5, 3}};
}

// The community numbers of one level, in node-list order.
inline std::vector<std::uint32_t> communities_of(const std::vector<NodeCommunity>& level) {
  std::vector<std::uint32_t> numbers;
  for (const NodeCommunity& pair : level) numbers.push_back(pair.community);
  return numbers;
}

inline std::vector<std::vector<std::uint32_t>> levels_of(const CommunityResult& result) {
  std::vector<std::vector<std::uint32_t>> levels;
  for (const auto& level : result.levels) levels.push_back(communities_of(level));
  return levels;
}

}  // namespace ombrel::graph::algorithms::testing
