// PageRank and betweenness on a graph shaped like a music library (support/linked_music_graph.hpp:
// 200,000 tracks, about 2,640,000 edges, memory storage). Both run on one
// thread, each against a hand-written loop over CSR arrays built from the same live edge walk:
// FIGURE_pagerank_vs_csr_loop (20 iterations, tolerance 0; goal at most 1.3) and
// FIGURE_betweenness_vs_brandes_loop (100 sampled sources; goal at most 1.3). Each side's time
// includes reading the edges and building its arrays.
// limit betweenness_vs_brandes_loop <= 1.3
// limit pagerank_vs_csr_loop <= 1.3
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ombrel/graph/algorithms/centrality.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "support/best_of.hpp"
#include "support/linked_music_graph.hpp"
#include "support/load_average.hpp"

namespace {

namespace algorithms = ombrel::graph::algorithms;
using ombrel::graph::dir_graph::DirGraph;

constexpr std::size_t kIterations = 20;
// csr_brandes divides by this constant and not by the length of its source list, so the sample
// must hold exactly this many sources.
constexpr std::size_t kSources = 100;
constexpr double kDamping = 0.85;

// The least processor time of `rounds` runs of each side: both stay on the calling thread
// (ours in a one-thread arena), so preemption by other processes does not count.
template <class Work, class Floor>
std::pair<double, double> best_processor_seconds(int rounds, Work&& work, Floor&& floor) {
  return bench_support::best_measured(rounds, [](auto& run) { return bench_support::thread_cpu_seconds_of(run); }, work,
                                      floor);
}

// Row i is entries[offsets[i]] up to, but not including, entries[offsets[i + 1]]. There are n + 1
// offsets, and an empty row has two equal ones.
struct Csr {
  std::vector<std::size_t> offsets;
  std::vector<std::uint32_t> entries;
};

// Rows keyed by `row_of` of each pair, holding `entry_of` of it, in pair order.
template <class Row, class Entry>
Csr csr_of(std::size_t n, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs, bool both_ends, Row row_of,
           Entry entry_of) {
  // Counts go one place to the right so that the running sum turns them into row starts. For n = 3
  // and pairs (0,1), (0,2), (2,1) keyed by the first member, the counts {0,2,0,1} become the
  // offsets {0,2,2,3} and the entries are {1,2,1}.
  Csr csr{std::vector<std::size_t>(n + 1, 0), {}};
  for (const auto& pair : pairs) {
    ++csr.offsets[row_of(pair) + 1];
    if (both_ends) ++csr.offsets[entry_of(pair) + 1];
  }
  for (std::size_t i = 0; i < n; ++i) csr.offsets[i + 1] += csr.offsets[i];
  csr.entries.resize(csr.offsets[n]);
  // One write cursor per row, copied from the row starts, so that `offsets` itself stays intact
  // while entries are placed.
  std::vector<std::size_t> fill(csr.offsets.begin(), csr.offsets.end() - 1);
  for (const auto& pair : pairs) {
    csr.entries[fill[row_of(pair)]++] = entry_of(pair);
    // A self-loop is written twice into its own row when both ends are kept; csr_brandes drops
    // such entries afterwards.
    if (both_ends) csr.entries[fill[entry_of(pair)]++] = row_of(pair);
  }
  return csr;
}

// The floor: incoming CSR arrays and the plain power iteration with the same dangling rule and
// convergence test.
std::vector<double> csr_pagerank(const DirGraph& graph, const std::vector<std::uint32_t>& nodes) {
  const std::size_t n = nodes.size();
  // The pairs index arrays of length n below, so they have to hold positions in `nodes`, not graph
  // indices.
  const auto pairs = bench_support::walked_pairs(graph, nodes);
  const Csr incoming = csr_of(n, pairs, false, [](const auto& p) { return p.second; }, [](const auto& p) { return p.first; });
  std::vector<std::uint32_t> out(n, 0);
  // Parallel edges are counted one by one here and also appear one by one in `incoming`, so the
  // shares a node hands out still add up to its damped rank.
  for (const auto& pair : pairs) ++out[pair.first];
  std::vector<double> weight(n), rank(n, 1.0 / n), next(n), contribution(n);
  // A node without out-edges gets weight 0, which avoids dividing by zero; its rank is collected
  // in `dangling` instead.
  for (std::size_t j = 0; j < n; ++j) weight[j] = out[j] == 0 ? 0.0 : kDamping / out[j];
  for (std::size_t round = 0; round < kIterations; ++round) {
    double dangling = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      // All contributions are fixed before any node pulls, so a round works purely on the ranks of
      // the round before.
      contribution[j] = rank[j] * weight[j];
      if (out[j] == 0) dangling += rank[j];
    }
    // Dangling rank is spread evenly over all nodes, next to the share each node gets regardless
    // of edges. With n = 4 and dangling 0.2 this is 0.2 * 0.85 / 4 + 0.15 / 4 = 0.0425 + 0.0375 =
    // 0.08.
    const double base = dangling * kDamping / static_cast<double>(n) + (1.0 - kDamping) / static_cast<double>(n);
    double change = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      double pulled = 0.0;
      for (std::size_t k = incoming.offsets[i]; k < incoming.offsets[i + 1]; ++k) pulled += contribution[incoming.entries[k]];
      next[i] = base + pulled;
      change += std::abs(next[i] - rank[i]);
    }
    // The swap comes before the convergence test, so `rank` holds the newest values however the
    // loop ends.
    std::swap(rank, next);
    if (change < 0.0) break;  // the tolerance of 0 never ends the run early
  }
  return rank;
}

// The floor: textbook Brandes with flat predecessor arrays over sorted, deduplicated lists.
std::vector<double> csr_brandes(const DirGraph& graph, const std::vector<std::uint32_t>& nodes,
                                const std::vector<std::uint32_t>& sources) {
  const std::size_t n = nodes.size();
  Csr adjacency = csr_of(n, bench_support::walked_pairs(graph, nodes), true, [](const auto& p) { return p.first; },
                         [](const auto& p) { return p.second; });
  // Shortest paths must not be counted once per parallel edge, so repeats and the node itself are
  // removed from each sorted row. For node 2, the row {0,0,2,5} becomes {0,5}.
  Csr simple{{0}, {}};
  for (std::size_t i = 0; i < n; ++i) {
    auto begin = adjacency.entries.begin() + static_cast<std::ptrdiff_t>(adjacency.offsets[i]);
    auto end = adjacency.entries.begin() + static_cast<std::ptrdiff_t>(adjacency.offsets[i + 1]);
    std::sort(begin, end);
    for (auto it = begin; it != end; ++it) {
      if (*it != i && (it == begin || *it != *(it - 1))) simple.entries.push_back(*it);
    }
    simple.offsets.push_back(simple.entries.size());
  }
  std::vector<double> score(n, 0.0), sigma(n, 0.0), delta(n, 0.0);
  std::vector<std::int32_t> dist(n, -1);
  // The queue needs no more than n places because a node gets its distance on entering and so
  // enters once per source. A node has at most as many predecessors as distinct neighbours, so its
  // predecessors fit in a slice laid out by simple.offsets.
  std::vector<std::uint32_t> queue(n), stack, pred(simple.entries.size()), pred_count(n, 0);
  for (const std::uint32_t s : sources) {
    std::size_t head = 0, tail = 0;
    queue[tail++] = s;
    dist[s] = 0;
    sigma[s] = 1.0;
    stack.clear();
    while (head < tail) {
      const std::uint32_t v = queue[head++];
      stack.push_back(v);
      for (std::size_t k = simple.offsets[v]; k < simple.offsets[v + 1]; ++k) {
        const std::uint32_t w = simple.entries[k];
        if (dist[w] < 0) {
          dist[w] = dist[v] + 1;
          queue[tail++] = w;
        }
        // This is a second test and not an else: a node discovered just above must pass it too, to
        // receive its first path count and predecessor. Later nodes of the same distance as v add
        // theirs in the same way.
        if (dist[w] == dist[v] + 1) {
          sigma[w] += sigma[v];
          pred[simple.offsets[w] + pred_count[w]++] = v;
        }
      }
    }
    // Walking the visit order backwards means delta[w] is complete before it is passed on to
    // nearer nodes. On a path s-a-b, b passes 1 to a and a passes 2 to s; a scores 1, and s is
    // skipped as the source.
    for (std::size_t k = stack.size(); k-- > 0;) {
      const std::uint32_t w = stack[k];
      for (std::uint32_t p = 0; p < pred_count[w]; ++p) {
        const std::uint32_t v = pred[simple.offsets[w] + p];
        delta[v] += sigma[v] / sigma[w] * (1.0 + delta[w]);
      }
      if (w != s) score[w] += delta[w];
    }
    // The arrays must be back in their starting state before the next source. Resetting just the
    // visited nodes is enough, since nothing else was written.
    for (const std::uint32_t v : stack) {
      dist[v] = -1;
      sigma[v] = delta[v] = 0.0;
      pred_count[v] = 0;
    }
  }
  // The 0.5 allows for each undirected pair being seen from both ends, 2 / ((n - 1)(n - 2))
  // normalises, and n / kSources scales the sample up to all nodes: 200,000 / 100 = 2,000. It
  // needs n above 2.
  const double scale = 0.5 * 2.0 / ((n - 1.0) * (n - 2.0)) * (static_cast<double>(n) / kSources);
  for (double& value : score) value *= scale;
  return score;
}

std::vector<double> by_position(const algorithms::CentralityScores& results, const std::vector<std::uint32_t>& nodes) {
  // A lookup table from graph index to position, sized by the largest index, so `nodes` must not
  // be empty. It undoes whatever order the result rows come in; a node without a row keeps score
  // 0.
  std::vector<std::uint32_t> position(*std::max_element(nodes.begin(), nodes.end()) + 1, 0);
  for (std::uint32_t i = 0; i < nodes.size(); ++i) position[nodes[i]] = i;
  std::vector<double> scores(nodes.size(), 0.0);
  for (const auto& row : *results) scores[position[row.node]] = row.score;
  return scores;
}

bool close_everywhere(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The tolerance is relative, because scores can be very small: around 1e-6 it allows a
    // difference of about 1e-15. The added 1e-300 matters just for values next to zero.
    if (std::abs(a[i] - b[i]) > 1e-9 * std::max(std::abs(a[i]), std::abs(b[i])) + 1e-300) return false;
  }
  return true;
}

void bench_pagerank_vs_csr_loop(benchmark::State& state) {
  const DirGraph& graph = bench_support::linked_music_graph();
  const auto nodes = algorithms::scoped_node_set(graph, nullptr);
  // With tolerance 0 the library is meant to run all kIterations rounds, as the loop in
  // csr_pagerank does, so both sides do equal work.
  const algorithms::PageRankOptions options{kDamping, kIterations, 0.0};
  // Processor time is read for the calling thread alone. Work handed to other threads would go
  // uncounted and flatter the result, hence an arena with a single slot.
  tbb::task_arena one_thread(1);
  const auto ours = [&] {
    return one_thread.execute([&] { return algorithms::pagerank(graph, nodes, std::nullopt, options, {}); });
  };
  if (!close_everywhere(by_position(ours(), nodes), csr_pagerank(graph, nodes))) {
    state.SkipWithError("pagerank differs from the CSR loop");
    return;
  }
  double work = 0, floor = 0;
  for (auto _ : state) {
    std::tie(work, floor) = best_processor_seconds(
        11, [&] { benchmark::DoNotOptimize(ours()); }, [&] { benchmark::DoNotOptimize(csr_pagerank(graph, nodes)); });
  }
  state.counters["edges"] = graph.backend.edge_count();
  state.counters["pagerank_ms"] = work * 1e3;
  state.counters["csr_loop_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_pagerank_vs_csr_loop"] = work / floor;
}
BENCHMARK(bench_pagerank_vs_csr_loop)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_betweenness_vs_brandes_loop(benchmark::State& state) {
  const DirGraph& graph = bench_support::linked_music_graph();
  const auto nodes = algorithms::scoped_node_set(graph, nullptr);
  // The sources are positions in `nodes`, and both sides receive the same list, without which the
  // scores could not be compared.
  const auto sources = *algorithms::sampled_source_indices(nodes.size(), kSources);
  tbb::task_arena one_thread(1);
  const auto ours = [&] {
    return one_thread.execute([&] {
      return algorithms::betweenness_centrality(graph, nodes, std::nullopt, true, kSources, sources, {});
    });
  };
  if (!close_everywhere(by_position(ours(), nodes), csr_brandes(graph, nodes, sources))) {
    state.SkipWithError("betweenness differs from the Brandes loop");
    return;
  }
  double work = 0, floor = 0;
  for (auto _ : state) {
    std::tie(work, floor) = best_processor_seconds(
        3, [&] { benchmark::DoNotOptimize(ours()); }, [&] { benchmark::DoNotOptimize(csr_brandes(graph, nodes, sources)); });
  }
  state.counters["betweenness_ms"] = work * 1e3;
  state.counters["brandes_loop_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_betweenness_vs_brandes_loop"] = work / floor;
}
BENCHMARK(bench_betweenness_vs_brandes_loop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
