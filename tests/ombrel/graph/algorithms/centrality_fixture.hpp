#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "../storage/backend/backend_fixture.hpp"
#include "ombrel/graph/algorithms/graph_algorithms.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::algorithms::testing {

// A memory graph of `count` nodes, named by their creation order, and the edges between them.
class CentralityGraph {
 public:
  explicit CentralityGraph(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      nodes_.push_back(*graph_.backend.add_node(
          storage::backend::testing::map_node("N", datatypes::Value::int64(i), datatypes::Value::null())));
    }
  }

  // The node index of the i-th node created.
  std::uint32_t node(std::uint32_t i) const { return nodes_[i]; }
  void link(std::uint32_t from, std::uint32_t to, std::string_view type = "R") {
    ASSERT_TRUE(graph_.backend.add_edge(nodes_[from], nodes_[to], storage::backend::testing::edge_of(type)));
  }
  const dir_graph::DirGraph& graph() const { return graph_; }
  NodeList everyone() const { return scoped_node_set(graph_, nullptr); }

 private:
  dir_graph::DirGraph graph_;
  std::vector<std::uint32_t> nodes_;
};

}  // namespace ombrel::graph::algorithms::testing
