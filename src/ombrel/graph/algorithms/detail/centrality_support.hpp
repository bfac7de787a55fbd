#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "ombrel/graph/algorithms/centrality.hpp"

namespace ombrel::graph::algorithms::detail {

// The qualifying edges among `nodes` as position pairs, in edge order.
std::vector<PositionPair> read_listed_edges(const dir_graph::DirGraph& graph, std::span<const std::uint32_t> nodes,
                                            const ConnectionKeys& connection_types);

// (nodes[i], scores[i]) for every position i, ranked.
std::vector<CentralityResult> ranked_by_position(std::span<const std::uint32_t> nodes,
                                                 std::span<const double> scores);

// The results sorted highest score first, NaN after every number, ties in the given order.
std::vector<CentralityResult> ranked(std::vector<CentralityResult> results);

}  // namespace ombrel::graph::algorithms::detail
