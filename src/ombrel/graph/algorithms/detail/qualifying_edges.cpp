#include "ombrel/graph/algorithms/detail/qualifying_edges.hpp"

#include <algorithm>

#include "ombrel/graph/storage/backend/live_edges.hpp"

namespace ombrel::graph::algorithms::detail {

std::expected<void, std::string> walk_qualifying_edges(const storage::backend::GraphBackend& storage,
                                                       std::span<const std::uint32_t> positions,
                                                       const ConnectionKeys& connection_types,
                                                       const StopConditions* stop,
                                                       const std::function<void(std::uint32_t, std::uint32_t)>& visit) {
  const auto listed = [&](std::uint32_t node) { return node < positions.size() ? positions[node] : kNotListed; };
  std::uint64_t walked = 0;
  std::expected<void, std::string> outcome;
  storage::backend::walk_live_edge_ends(storage, [&](const storage::backend::LiveEdgeEnds& edge) {
    ++walked;
    if (stop != nullptr && walked % kEdgesPerStopCheck == 0) {
      outcome = stop_check(*stop);
      if (!outcome) return false;
    }
    if (connection_types &&
        std::find(connection_types->begin(), connection_types->end(), edge.conn_type) == connection_types->end()) {
      return true;
    }
    const std::uint32_t source = listed(edge.source);
    const std::uint32_t target = listed(edge.target);
    if (source != kNotListed && target != kNotListed) visit(source, target);
    return true;
  });
  return outcome;
}

std::vector<PositionPair> read_qualifying_edges(const storage::backend::GraphBackend& storage,
                                                std::span<const std::uint32_t> positions,
                                                const ConnectionKeys& connection_types) {
  std::vector<PositionPair> pairs;
  (void)walk_qualifying_edges(storage, positions, connection_types, nullptr,
                              [&](std::uint32_t source, std::uint32_t target) { pairs.emplace_back(source, target); });
  return pairs;
}

}  // namespace ombrel::graph::algorithms::detail
