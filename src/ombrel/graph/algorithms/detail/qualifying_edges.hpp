#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/algorithms/graph_algorithms.hpp"

namespace ombrel::graph::storage::backend {
class GraphBackend;
}  // namespace ombrel::graph::storage::backend

namespace ombrel::graph::algorithms::detail {

// Live edges walked between two stop checks.
inline constexpr std::uint64_t kEdgesPerStopCheck = 1'048'576;

// Calls `visit` with the positions of the endpoints of every live edge, in edge order, whose
// type is allowed and whose two endpoints are listed in `positions` (a position map). With
// `stop` (may be null: no checks), the stop check runs after every kEdgesPerStopCheck-th live
// edge walked, filtered or not, and a failure ends the walk with its text.
[[nodiscard]] std::expected<void, std::string> walk_qualifying_edges(
    const storage::backend::GraphBackend& storage, std::span<const std::uint32_t> positions,
    const ConnectionKeys& connection_types, const StopConditions* stop,
    const std::function<void(std::uint32_t, std::uint32_t)>& visit);

// The qualifying edges of walk_qualifying_edges as position pairs, in edge order; no stop
// checks.
std::vector<PositionPair> read_qualifying_edges(const storage::backend::GraphBackend& storage,
                                                std::span<const std::uint32_t> positions,
                                                const ConnectionKeys& connection_types);

}  // namespace ombrel::graph::algorithms::detail
