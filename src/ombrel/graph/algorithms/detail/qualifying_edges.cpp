/*
 * Filters the live edges of a storage by type and by listed endpoints, turning node indices into
 * positions. Both walks hand each edge to one EdgeQualifier, so they agree on which edges count.
 * The first passes pairs to a callback as it goes and can end early; the second collects them and
 * runs to the end.
 */
#include "ombrel/graph/algorithms/detail/qualifying_edges.hpp"

#include <algorithm>
#include <cassert>
#include <optional>

#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/backend/live_edges.hpp"

namespace ombrel::graph::algorithms::detail {

namespace {

// The positions of a qualifying edge's endpoints, or none. Live edges join live nodes, which
// all lie below the node bound that sizes the position map.
class EdgeQualifier {
 public:
  // Holds a view and a reference, so the position map and the type list must both outlive the walk
  // that uses it.
  EdgeQualifier(std::span<const std::uint32_t> positions, const ConnectionKeys& connection_types)
      : positions_(positions), connection_types_(connection_types) {}

  std::optional<PositionPair> operator()(const storage::backend::LiveEdgeEnds& edge) const {
    // No type list lets every type through, while a list that is present but empty matches nothing
    // and rejects every edge.
    if (connection_types_ && std::find(connection_types_->begin(), connection_types_->end(), edge.conn_type) ==
                                 connection_types_->end()) {
      return std::nullopt;
    }
    assert(edge.source < positions_.size() && edge.target < positions_.size());
    const std::uint32_t source = positions_[edge.source];
    const std::uint32_t target = positions_[edge.target];
    if (source == kNotListed || target == kNotListed) return std::nullopt;
    return PositionPair{source, target};
  }

 private:
  std::span<const std::uint32_t> positions_;
  const ConnectionKeys& connection_types_;
};

}  // namespace

std::expected<void, std::string> walk_qualifying_edges(const storage::backend::GraphBackend& storage,
                                                       std::span<const std::uint32_t> positions,
                                                       const ConnectionKeys& connection_types,
                                                       const StopConditions* stop,
                                                       const std::function<void(std::uint32_t, std::uint32_t)>& visit) {
  const EdgeQualifier qualify(positions, connection_types);
  std::uint64_t walked = 0;
  std::expected<void, std::string> outcome;
  storage::backend::walk_live_edge_ends(storage, [&](const storage::backend::LiveEdgeEnds& edge) {
    ++walked;
    // The edge that triggers a check is counted but not yet visited, so a failed check leaves it
    // out. The first check comes at edge 1,048,576; a shorter walk makes none, and its outcome
    // stays a success.
    if (stop != nullptr && walked % kEdgesPerStopCheck == 0) {
      outcome = stop_check(*stop);
      if (!outcome) return false;
    }
    if (const auto pair = qualify(edge)) visit(pair->first, pair->second);
    return true;
  });
  return outcome;
}

std::vector<PositionPair> read_qualifying_edges(const storage::backend::GraphBackend& storage,
                                                std::span<const std::uint32_t> positions,
                                                const ConnectionKeys& connection_types) {
  const EdgeQualifier qualify(positions, connection_types);
  std::vector<PositionPair> pairs;
  // Reserved from the count before filtering, so a narrow filter leaves spare capacity.
  pairs.reserve(storage.edge_count());
  storage::backend::walk_live_edge_ends(storage, [&](const storage::backend::LiveEdgeEnds& edge) {
    if (const auto pair = qualify(edge)) pairs.push_back(*pair);
    return true;
  });
  return pairs;
}

}  // namespace ombrel::graph::algorithms::detail
