/*
 * Scores nodes by PageRank and by degree, and picks evenly spread source positions for sampling.
 * Both scorings work on positions in the node list: edges arrive as position pairs, scores gather
 * in an array by position, and the last step pairs them with the nodes again. PageRank reads the
 * edges once, then repeats a pull step until the ranks settle or the iteration limit is reached,
 * while degree counts during the edge walk. A failed stop check ends either one with an error and
 * no partial scores.
 */
#include "ombrel/graph/algorithms/centrality.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "ombrel/graph/algorithms/detail/centrality_support.hpp"
#include "ombrel/graph/algorithms/detail/qualifying_edges.hpp"
#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::algorithms {
namespace {

namespace parallel = core::parallel;

// Positions per block of a PageRank sum. The blocks, not the threads, fix the order of
// every floating-point sum, so the ranks do not depend on the number of workers.
constexpr std::size_t kRankBlock = 4096;

// The sum of part(begin, end) over consecutive blocks of positions, added in block order; the
// blocks run on the caller's pool when `pooled`.
double blockwise_sum(std::size_t n, bool pooled, const std::function<double(std::size_t, std::size_t)>& part) {
  // Rounds up, so the last block may be short: 10000 positions make 3 blocks, the last from 8192
  // to 10000. With n of 0 there are no blocks and the sum is 0.
  const std::size_t blocks = (n + kRankBlock - 1) / kRankBlock;
  std::vector<double> sums(blocks, 0.0);
  const auto run = [&](std::size_t block) {
    // Each block writes its own slot, so pooled blocks need no lock.
    sums[block] = part(block * kRankBlock, std::min(n, (block + 1) * kRankBlock));
  };
  if (pooled) {
    parallel::run_chunks_on_callers_pool(blocks, run);
  } else {
    for (std::size_t block = 0; block < blocks; ++block) run(block);
  }
  double total = 0.0;
  for (const double sum : sums) total += sum;
  return total;
}

// The power iteration over incoming lists, with two rank buffers. Each node's rank times its
// contribution weight is formed once per iteration, in the pass that sums the dangling mass.
class PageRankIteration {
 public:
  // n must be above 0, since it divides the starting ranks; pagerank returns early for an empty
  // node list.
  PageRankIteration(std::uint32_t n, std::span<const PositionPair> edges, double damping)
      : incoming_(csr_by_target(n, edges)), weight_(n, 0.0), dangling_(n, 1), rank_(n, 1.0 / n), next_(n, 0.0),
        contribution_(n, 0.0), damping_(damping), inverse_n_(1.0 / n), teleport_((1.0 - damping) / n),
        pooled_(n >= kCentralityParallelFloor) {
    std::vector<std::uint32_t> out_degree(n, 0);
    for (const auto& [source, target] : edges) ++out_degree[source];
    for (std::uint32_t j = 0; j < n; ++j) {
      if (out_degree[j] == 0) continue;
      // The share sent along each outgoing edge, damping included: 4 edges at 0.85 give 0.2125
      // each. A node without outgoing edges keeps weight 0 and its dangling mark.
      weight_[j] = damping / out_degree[j];
      dangling_[j] = 0;
    }
  }

  // One iteration; the total absolute change of the ranks.
  double step() {
    const double* rank = rank_.data();
    const double* weight = weight_.data();
    const std::uint8_t* dangling = dangling_.data();
    double* contribution = contribution_.data();
    // This pass must finish before the next one starts, because a node there may read
    // contributions from positions in other blocks.
    const double dangling_mass = blockwise_sum(rank_.size(), pooled_, [=](std::size_t begin, std::size_t end) {
      double mass = 0.0;
      for (std::size_t j = begin; j < end; ++j) {
        contribution[j] = rank[j] * weight[j];
        if (dangling[j] != 0) mass += rank[j];
      }
      return mass;
    });
    // What a node gets regardless of its incoming edges: n = 4, damping 0.85 and dangling mass
    // 0.25 give 0.053125 + 0.0375 = 0.090625. Handing the dangling rank back this way keeps the
    // ranks summing to 1, up to rounding.
    const double base = dangling_mass * damping_ * inverse_n_ + teleport_;
    const std::size_t* offsets = incoming_.offsets.data();
    const std::uint32_t* sources = incoming_.entries.data();
    double* next = next_.data();
    const double change = blockwise_sum(rank_.size(), pooled_, [=](std::size_t begin, std::size_t end) {
      double moved = 0.0;
      for (std::size_t i = begin; i < end; ++i) {
        double pulled = 0.0;
        for (std::size_t k = offsets[i]; k < offsets[i + 1]; ++k) pulled += contribution[sources[k]];
        next[i] = base + pulled;
        moved += std::abs(next[i] - rank[i]);
      }
      return moved;
    });
    // ranks() now gives the new values; the old buffer is overwritten by the next step.
    std::swap(rank_, next_);
    return change;
  }

  const std::vector<double>& ranks() const { return rank_; }

 private:
  PositionCsr incoming_;
  std::vector<double> weight_;  // damping / out-degree, 0 for a dangling node
  std::vector<std::uint8_t> dangling_;
  std::vector<double> rank_;
  std::vector<double> next_;
  std::vector<double> contribution_;
  double damping_;
  double inverse_n_;
  double teleport_;
  bool pooled_;
};

}  // namespace

std::expected<std::vector<std::uint32_t>, std::string> sampled_source_indices(std::size_t n,
                                                                              std::optional<std::size_t> sample_size) {
  if (sample_size == std::size_t{0}) return std::unexpected(std::string("sample_size must be greater than 0"));
  std::vector<std::uint32_t> sources;
  if (!sample_size || *sample_size >= n) {
    sources.resize(n);
    for (std::size_t i = 0; i < n; ++i) sources[i] = static_cast<std::uint32_t>(i);
    return sources;
  }
  // The stride is above 1 here, so truncation cannot repeat a position, and the last one stays
  // below n: 4 out of 10 has stride 2.5 and gives 0, 2, 5, 7.
  const double stride = static_cast<double>(n) / static_cast<double>(*sample_size);
  sources.reserve(*sample_size);
  for (std::size_t i = 0; i < *sample_size; ++i) {
    sources.push_back(static_cast<std::uint32_t>(static_cast<double>(i) * stride));
  }
  return sources;
}

CentralityScores pagerank(const dir_graph::DirGraph& graph, std::span<const std::uint32_t> nodes,
                          const ConnectionKeys& connection_types, const PageRankOptions& options,
                          const StopConditions& stop) {
  if (nodes.empty()) return std::vector<CentralityResult>{};
  const auto edges = detail::read_listed_edges(graph, nodes, connection_types);
  PageRankIteration iteration(static_cast<std::uint32_t>(nodes.size()), edges, options.damping_factor);
  for (std::size_t round = 0; round < options.max_iterations; ++round) {
    if (auto checked = stop_check(stop); !checked) return std::unexpected(std::move(checked.error()));
    // A change equal to the tolerance does not stop the loop, so a tolerance of 0 runs every
    // iteration. With max_iterations of 0 the even starting ranks of 1 / n are returned.
    if (iteration.step() < options.tolerance) break;
  }
  return detail::ranked_by_position(nodes, iteration.ranks());
}

CentralityScores degree_centrality(const dir_graph::DirGraph& graph, std::span<const std::uint32_t> nodes,
                                   const ConnectionKeys& connection_types, bool normalized,
                                   const StopConditions& stop) {
  const auto positions = position_map(graph.backend.node_slot_bound(), nodes);
  std::vector<double> degree(nodes.size(), 0.0);
  auto walked = detail::walk_qualifying_edges(graph.backend, positions, connection_types, &stop,
                                              [&](std::uint32_t source, std::uint32_t target) {
                                                degree[source] += 1.0;
                                                degree[target] += 1.0;
                                              });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // A lone node keeps its raw count, as n - 1 would be 0. Among 5 nodes a degree of 2 becomes 0.5;
  // parallel edges can lift a score above 1.
  const double scale = normalized && nodes.size() > 1 ? 1.0 / static_cast<double>(nodes.size() - 1) : 1.0;
  for (double& count : degree) count *= scale;
  return detail::ranked_by_position(nodes, degree);
}

}  // namespace ombrel::graph::algorithms
