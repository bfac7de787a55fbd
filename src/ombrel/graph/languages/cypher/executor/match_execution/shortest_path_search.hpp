#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// The breadth-first searches behind shortestPath and allShortestPaths, as MATCH asks them.
namespace ombrel::graph::languages::cypher::executor::match_execution {

// One shortest path as a node sequence from the search's first node to its last, with the
// length the search reported.
struct FoundPath {
  std::vector<std::uint32_t> nodes;
  std::uint32_t hops = 0;
};

struct ShortestPathSearch {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  const std::vector<std::string>* types = nullptr;  // null: every relationship type
  bool directed = true;                             // follow relationships from source to target only
  bool all = false;                                 // every shortest path, not only one
};

// The paths found in the search's order (none when the nodes are not connected), or the
// search's failure: its deadline or cancel text.
std::expected<std::vector<FoundPath>, std::string> find_shortest_paths(const CypherExecutor& executor,
                                                                       const ShortestPathSearch& search);

}  // namespace ombrel::graph::languages::cypher::executor::match_execution
