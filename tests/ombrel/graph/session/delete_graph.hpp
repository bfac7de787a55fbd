#pragma once
#include <vector>

#include "session_graph.hpp"

// The graph the DELETE and write pipeline tests delete from.
namespace ombrel::graph::session::testing {

// Node 0 is T 1 "Ann" (also titled), hub of five relationships: R to nodes 2, 3, 4 and S from
// nodes 5 and 3. Node 1 is T 2, titled "Tina" without a name, R to node 2; node 7 is T 3 with
// neither, R to node 2. Nodes 2 to 6 are U 10 to 14; node 6 has no relationship.
inline StoredGraph delete_graph(StoredAs storage = StoredAs::OwnMap) {
  const auto u = [](std::int64_t id) { return FixtureNode{"U", Value::int64(id), Value::null(), {}}; };
  const std::vector<FixtureNode> nodes = {
      {"T", Value::int64(1), Value::string("Ann's title"), {{"name", Value::string("Ann")}}},
      {"T", Value::int64(2), Value::string("Tina"), {}},
      u(10), u(11), u(12), u(13), u(14),
      {"T", Value::int64(3), Value::null(), {}},
  };
  return StoredGraph(storage, nodes,
                     {{0, 2, "R", {}}, {0, 3, "R", {}}, {0, 4, "R", {}}, {5, 0, "S", {}}, {3, 0, "S", {}},
                      {1, 2, "R", {}}, {7, 2, "R", {}}},
                     [](dir_graph::DirGraph& graph) {
                       for (std::uint32_t i : {0u, 1u, 7u}) graph.type_indices.push_to_type("T", i);
                       for (std::uint32_t i = 2; i <= 6; ++i) graph.type_indices.push_to_type("U", i);
                     });
}

}  // namespace ombrel::graph::session::testing
