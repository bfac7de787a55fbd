#include "ombrel/graph/algorithms/detail/centrality_support.hpp"

#include <algorithm>
#include <cmath>

#include "ombrel/graph/algorithms/detail/qualifying_edges.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::algorithms::detail {

std::vector<PositionPair> read_listed_edges(const dir_graph::DirGraph& graph, std::span<const std::uint32_t> nodes,
                                            const ConnectionKeys& connection_types) {
  const auto positions = position_map(graph.backend.node_slot_bound(), nodes);
  return read_qualifying_edges(graph.backend, positions, connection_types);
}

std::vector<CentralityResult> ranked_by_position(std::span<const std::uint32_t> nodes,
                                                 std::span<const double> scores) {
  std::vector<CentralityResult> results;
  results.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) results.push_back({nodes[i], scores[i]});
  rank_results(results);
  return results;
}

void rank_results(std::vector<CentralityResult>& results) {
  std::stable_sort(results.begin(), results.end(), [](const CentralityResult& a, const CentralityResult& b) {
    return !std::isnan(a.score) && (std::isnan(b.score) || a.score > b.score);
  });
}

}  // namespace ombrel::graph::algorithms::detail
