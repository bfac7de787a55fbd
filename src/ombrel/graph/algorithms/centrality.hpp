#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/algorithms/graph_algorithms.hpp"

namespace ombrel::graph::algorithms {

// One node's score.
struct CentralityResult {
  std::uint32_t node;
  double score;
  friend bool operator==(const CentralityResult&, const CentralityResult&) = default;
};

// Scores sorted highest first, NaN after every number, equal scores in node-list order; or
// algorithm_timeout_err() when a stop check failed.
using CentralityScores = std::expected<std::vector<CentralityResult>, std::string>;

// Inputs from this size on (nodes, or closeness sources) run on the caller's pool.
inline constexpr std::size_t kCentralityParallelFloor = 4096;

// PageRank settings, taken as given: no range is enforced.
struct PageRankOptions {
  double damping_factor = 0.85;
  std::size_t max_iterations = 100;
  double tolerance = 0.000001;
};

// The source positions out of `n`: all of them without a sample size or with one of n or
// more, else `sample_size` evenly spread ones; fails with "sample_size must be greater than 0"
// for a sample size of 0, also when n is 0.
[[nodiscard]] std::expected<std::vector<std::uint32_t>, std::string> sampled_source_indices(
    std::size_t n, std::optional<std::size_t> sample_size);

// The algorithms below read the qualifying edges once: the live edges of an allowed type whose
// two endpoints are both in `nodes` (a list from scoped_node_set, which carries the scope).

// PageRank along edge directions, parallel edges and self-loops counted, the rank of dangling
// nodes spread evenly. Checks for a stop before each iteration.
[[nodiscard]] CentralityScores pagerank(const dir_graph::DirGraph& graph, std::span<const std::uint32_t> nodes,
                                        const ConnectionKeys& connection_types, const PageRankOptions& options,
                                        const StopConditions& stop);

// Brandes' betweenness over the edges read as a simple undirected graph, from the positions
// in `sources` (from sampled_source_indices with `sample_size`, which scales a sampled sum up
// to all sources). Checks for a stop before every tenth source.
[[nodiscard]] CentralityScores betweenness_centrality(const dir_graph::DirGraph& graph,
                                                      std::span<const std::uint32_t> nodes,
                                                      const ConnectionKeys& connection_types, bool normalized,
                                                      std::optional<std::size_t> sample_size,
                                                      std::span<const std::uint32_t> sources,
                                                      const StopConditions& stop);

// Closeness of each source: how near the nodes that reach it along edge directions are. One
// result per source. Checks for a stop before every tenth source (every hundredth when run on
// the pool).
[[nodiscard]] CentralityScores closeness_centrality(const dir_graph::DirGraph& graph,
                                                    std::span<const std::uint32_t> nodes,
                                                    const ConnectionKeys& connection_types, bool normalized,
                                                    std::span<const std::uint32_t> sources,
                                                    const StopConditions& stop);

// The in-and-out degree of every node, a self-loop counting 2, scaled by 1 / (n - 1) when
// normalized. Checks for a stop after every 1,048,576th live edge walked.
[[nodiscard]] CentralityScores degree_centrality(const dir_graph::DirGraph& graph, std::span<const std::uint32_t> nodes,
                                                 const ConnectionKeys& connection_types, bool normalized,
                                                 const StopConditions& stop);

}  // namespace ombrel::graph::algorithms
