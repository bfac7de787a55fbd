#include <algorithm>
#include <atomic>
#include <utility>

#include "ombrel/graph/algorithms/centrality.hpp"
#include "ombrel/graph/algorithms/detail/centrality_support.hpp"
#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/parallel/query_pool.hpp"

namespace ombrel::graph::algorithms {
namespace {

namespace parallel = core::parallel;

constexpr std::size_t kSourcesPerCheck = 10;
constexpr std::size_t kPooledSourcesPerCheck = 100;  // closeness on the pool: one block of sources

// Brandes' search from one source at a time over undirected lists. The breadth-first order
// doubles as the stack; a node's predecessors fill the slots of its own adjacency row, as it
// has at most that many. Only the nodes a search reached are reset.
class BrandesSearch {
 public:
  explicit BrandesSearch(const PositionCsr& adjacency)
      : adjacency_(adjacency), dist_(adjacency.rows(), -1), sigma_(adjacency.rows(), 0.0),
        delta_(adjacency.rows(), 0.0), order_(adjacency.rows()), predecessors_(adjacency.entries.size()),
        predecessor_count_(adjacency.rows(), 0) {}

  // Adds the dependencies of `source` on every other node to `scores`.
  void accumulate_from(std::uint32_t source, std::vector<double>& scores) {
    const std::size_t reached = search(source);
    for (std::size_t k = reached; k-- > 0;) {
      const std::uint32_t w = order_[k];
      const std::size_t first = adjacency_.offsets[w];
      for (std::size_t p = first; p < first + predecessor_count_[w]; ++p) {
        const std::uint32_t v = predecessors_[p];
        delta_[v] += sigma_[v] / sigma_[w] * (1.0 + delta_[w]);
      }
      if (w != source) scores[w] += delta_[w];
    }
    for (std::size_t k = 0; k < reached; ++k) {
      const std::uint32_t v = order_[k];
      dist_[v] = -1;
      sigma_[v] = 0.0;
      delta_[v] = 0.0;
      predecessor_count_[v] = 0;
    }
  }

 private:
  // Breadth-first distances, shortest-path counts and predecessors; the number of nodes reached.
  std::size_t search(std::uint32_t source) {
    std::size_t head = 0;
    std::size_t tail = 0;
    order_[tail++] = source;
    dist_[source] = 0;
    sigma_[source] = 1.0;
    while (head < tail) {
      const std::uint32_t v = order_[head++];
      const std::int32_t further = dist_[v] + 1;
      for (const std::uint32_t w : adjacency_.row(v)) {
        if (dist_[w] < 0) {
          dist_[w] = further;
          order_[tail++] = w;
        }
        if (dist_[w] == further) {
          sigma_[w] += sigma_[v];
          predecessors_[adjacency_.offsets[w] + predecessor_count_[w]++] = v;
        }
      }
    }
    return tail;
  }

  const PositionCsr& adjacency_;
  std::vector<std::int32_t> dist_;  // -1: not reached
  std::vector<double> sigma_;
  std::vector<double> delta_;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> predecessors_;
  std::vector<std::uint32_t> predecessor_count_;
};

std::expected<std::vector<double>, std::string> brandes_on_thread(const PositionCsr& adjacency,
                                                                  std::span<const std::uint32_t> sources,
                                                                  const StopConditions& stop) {
  std::vector<double> scores(adjacency.rows(), 0.0);
  BrandesSearch search(adjacency);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i % kSourcesPerCheck == 0) {
      if (auto checked = stop_check(stop); !checked) return std::unexpected(std::move(checked.error()));
    }
    search.accumulate_from(sources[i], scores);
  }
  return scores;
}

// Chunks of sources on the caller's pool, each into its own score array, added at the end.
std::expected<std::vector<double>, std::string> brandes_on_pool(const PositionCsr& adjacency,
                                                                std::span<const std::uint32_t> sources,
                                                                const StopConditions& stop) {
  const std::size_t threads = std::max<std::size_t>(parallel::current_worker_count(), 1);
  const std::size_t chunk_size = std::max<std::size_t>(1, sources.size() / threads);
  const std::size_t chunks = (sources.size() + chunk_size - 1) / chunk_size;
  std::vector<std::vector<double>> partial(chunks);
  std::atomic<bool> stopped{false};
  parallel::run_chunks_on_callers_pool(chunks, [&](std::size_t chunk) {
    const auto mine = sources.subspan(chunk * chunk_size, std::min(chunk_size, sources.size() - chunk * chunk_size));
    partial[chunk].assign(adjacency.rows(), 0.0);
    BrandesSearch search(adjacency);
    for (std::size_t k = 0; k < mine.size(); ++k) {
      if (k % kSourcesPerCheck == 0) {
        if (stopped.load(std::memory_order_relaxed)) return;
        if (!stop_check(stop)) {
          stopped.store(true, std::memory_order_relaxed);
          return;
        }
      }
      search.accumulate_from(mine[k], partial[chunk]);
    }
  });
  if (stopped.load()) return std::unexpected(algorithm_timeout_err());
  std::vector<double> scores(adjacency.rows(), 0.0);
  for (const std::vector<double>& part : partial) {
    for (std::size_t i = 0; i < scores.size(); ++i) scores[i] += part[i];
  }
  return scores;
}

// Breadth-first searches over incoming lists, counting the nodes that reach a source and
// their distances to it. Stamps mark the nodes met, so nothing is reset between sources.
class ReachSearch {
 public:
  explicit ReachSearch(const PositionCsr& incoming)
      : incoming_(incoming), met_(incoming.rows(), 0), queue_(incoming.rows()) {}

  // The closeness of `source`: (r - 1) / total over the r nodes that reach it, itself included,
  // scaled by (r - 1) / (n - 1) when normalized; 0.0 when nothing else reaches it.
  double closeness_of(std::uint32_t source, bool normalized) {
    const std::uint32_t stamp = ++stamp_;
    std::size_t head = 0;
    std::size_t tail = 0;
    queue_[tail++] = source;
    met_[source] = stamp;
    std::uint64_t total = 0;
    for (std::uint64_t level = 1; head < tail; ++level) {
      for (const std::size_t level_end = tail; head < level_end; ++head) {
        for (const std::uint32_t u : incoming_.row(queue_[head])) {
          if (met_[u] == stamp) continue;
          met_[u] = stamp;
          queue_[tail++] = u;
          total += level;
        }
      }
    }
    if (tail == 1 || total == 0) return 0.0;
    const double others = static_cast<double>(tail - 1);
    const double score = others / static_cast<double>(total);
    return normalized ? score * (others / static_cast<double>(incoming_.rows() - 1)) : score;
  }

 private:
  const PositionCsr& incoming_;
  std::vector<std::uint32_t> met_;
  std::vector<std::uint32_t> queue_;
  std::uint32_t stamp_ = 0;
};

std::expected<std::vector<double>, std::string> closeness_on_thread(const PositionCsr& incoming,
                                                                    std::span<const std::uint32_t> sources,
                                                                    bool normalized, const StopConditions& stop) {
  std::vector<double> scores(sources.size(), 0.0);
  ReachSearch search(incoming);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i % kSourcesPerCheck == 0) {
      if (auto checked = stop_check(stop); !checked) return std::unexpected(std::move(checked.error()));
    }
    scores[i] = search.closeness_of(sources[i], normalized);
  }
  return scores;
}

// Blocks of kPooledSourcesPerCheck sources on the caller's pool, each score in its source's
// slot. A block first looks at the shared stop flag, then runs the stop check.
std::expected<std::vector<double>, std::string> closeness_on_pool(const PositionCsr& incoming,
                                                                  std::span<const std::uint32_t> sources,
                                                                  bool normalized, const StopConditions& stop) {
  std::vector<double> scores(sources.size(), 0.0);
  std::atomic<bool> stopped{false};
  const std::size_t blocks = (sources.size() + kPooledSourcesPerCheck - 1) / kPooledSourcesPerCheck;
  parallel::run_chunks_on_callers_pool(blocks, [&](std::size_t block) {
    if (stopped.load(std::memory_order_relaxed)) return;
    if (!stop_check(stop)) {
      stopped.store(true, std::memory_order_relaxed);
      return;
    }
    ReachSearch search(incoming);
    const std::size_t end = std::min(sources.size(), (block + 1) * kPooledSourcesPerCheck);
    for (std::size_t i = block * kPooledSourcesPerCheck; i < end; ++i) {
      scores[i] = search.closeness_of(sources[i], normalized);
    }
  });
  if (stopped.load()) return std::unexpected(algorithm_timeout_err());
  return scores;
}

// The sampled sum scaled to every pair: halved (each pair counted from both ends), normalized
// by 2 / ((n - 1)(n - 2)), and raised by n / k for k < n sampled sources.
void scale_betweenness(std::vector<double>& scores, bool normalized, std::optional<std::size_t> sample_size) {
  const auto n = static_cast<double>(scores.size());
  for (double& score : scores) score *= 0.5;
  if (normalized) {
    const double factor = 2.0 / ((n - 1.0) * (n - 2.0));
    for (double& score : scores) score *= factor;
  }
  if (sample_size && *sample_size < scores.size()) {
    const double factor = n / static_cast<double>(*sample_size);
    for (double& score : scores) score *= factor;
  }
}

}  // namespace

CentralityScores betweenness_centrality(const dir_graph::DirGraph& graph, std::span<const std::uint32_t> nodes,
                                        const ConnectionKeys& connection_types, bool normalized,
                                        std::optional<std::size_t> sample_size,
                                        std::span<const std::uint32_t> sources, const StopConditions& stop) {
  const auto n = static_cast<std::uint32_t>(nodes.size());
  if (n < 3) return detail::ranked_by_position(nodes, std::vector<double>(n, 0.0));
  PositionCsr adjacency = undirected_csr(n, detail::read_listed_edges(graph, nodes, connection_types));
  sort_and_dedupe_rows(adjacency);
  auto scores = n >= kCentralityParallelFloor ? brandes_on_pool(adjacency, sources, stop)
                                              : brandes_on_thread(adjacency, sources, stop);
  if (!scores) return std::unexpected(std::move(scores.error()));
  scale_betweenness(*scores, normalized, sample_size);
  return detail::ranked_by_position(nodes, *scores);
}

CentralityScores closeness_centrality(const dir_graph::DirGraph& graph, std::span<const std::uint32_t> nodes,
                                      const ConnectionKeys& connection_types, bool normalized,
                                      std::span<const std::uint32_t> sources, const StopConditions& stop) {
  const auto n = static_cast<std::uint32_t>(nodes.size());
  PositionCsr incoming = csr_by_target(n, detail::read_listed_edges(graph, nodes, connection_types));
  sort_and_dedupe_rows(incoming);
  auto scores = sources.size() >= kCentralityParallelFloor ? closeness_on_pool(incoming, sources, normalized, stop)
                                                           : closeness_on_thread(incoming, sources, normalized, stop);
  if (!scores) return std::unexpected(std::move(scores.error()));
  std::vector<CentralityResult> results;
  results.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) results.push_back({nodes[sources[i]], (*scores)[i]});
  return detail::ranked(std::move(results));
}

}  // namespace ombrel::graph::algorithms
