// Louvain and label propagation on a graph shaped like a music library
// (support/linked_music_graph.hpp: 200,000 tracks, about 2,640,000 edges, memory storage), each
// against a hand-written loop over CSR arrays built from the same live edge walk, with the same
// visiting order, gain or tie rule and aggregation, and the same modularity pass at the end:
// FIGURE_louvain_vs_csr_loop (resolution 1; goal at most 1.5) and
// FIGURE_label_propagation_vs_csr_loop (20 iterations; goal at most 1.3). The results are
// checked equal before timing; each side's time includes reading the edges and building its
// arrays.
// limit label_propagation_vs_csr_loop <= 1.3
// limit louvain_vs_csr_loop <= 1.5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "ombrel/graph/algorithms/community.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "support/best_of.hpp"
#include "support/linked_music_graph.hpp"
#include "support/load_average.hpp"

namespace {

namespace algorithms = ombrel::graph::algorithms;
using ombrel::graph::dir_graph::DirGraph;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

constexpr std::uint64_t kLabelIterations = 20;

// A weighted undirected graph in flat arrays: row i is [offsets[i], offsets[i + 1]).
struct WeightedCsr {
  // Rows are sorted by neighbour without repeats, and weight[e] belongs to neighbor[e]. `m` counts
  // each edge once, while the rows hold both ends, so all weights together sum to 2m. A self entry
  // therefore carries twice the weight of the edges it stands for.
  std::vector<std::size_t> offsets;
  std::vector<std::uint32_t> neighbor;
  std::vector<double> weight;
  double m = 0.0;
  // Needs at least the leading 0 in `offsets`; on an empty vector the subtraction would wrap.
  std::uint32_t n() const { return static_cast<std::uint32_t>(offsets.size() - 1); }
};

// Each pair's b in row a and a in row b, in pair order; self-loops left out when `skip_loops`.
struct RawRows {
  std::vector<std::size_t> offsets;
  std::vector<std::uint32_t> entries;
};
RawRows both_end_rows(std::uint32_t n, const Pairs& pairs, bool skip_loops) {
  RawRows rows{std::vector<std::size_t>(n + std::size_t{1}, 0), {}};
  for (const auto& [a, b] : pairs) {
    if (skip_loops && a == b) continue;
    ++rows.offsets[a + 1];
    ++rows.offsets[b + 1];
  }
  for (std::uint32_t i = 0; i < n; ++i) rows.offsets[i + 1] += rows.offsets[i];
  rows.entries.resize(rows.offsets[n]);
  std::vector<std::size_t> fill(rows.offsets.begin(), rows.offsets.end() - 1);
  for (const auto& [a, b] : pairs) {
    // The same pairs must be skipped here as in the counting pass, otherwise a row's cursor would
    // run into the next row.
    if (skip_loops && a == b) continue;
    rows.entries[fill[a]++] = b;
    rows.entries[fill[b]++] = a;
  }
  return rows;
}

// Unit-weight rows from both ends of every pair, sorted by neighbour and merged.
WeightedCsr unit_csr(std::uint32_t n, const Pairs& pairs) {
  // The binding owns the rows, so they can be sorted in place below.
  auto [offsets, raw] = both_end_rows(n, pairs, false);
  WeightedCsr csr;
  csr.m = static_cast<double>(pairs.size());
  csr.offsets.push_back(0);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::sort(raw.begin() + static_cast<std::ptrdiff_t>(offsets[i]), raw.begin() + static_cast<std::ptrdiff_t>(offsets[i + 1]));
    for (std::size_t k = offsets[i]; k < offsets[i + 1]; ++k) {
      // The test on k stops a row's first entry from merging with the last entry of the row
      // before. A row {1,1,4} becomes neighbours {1,4} with weights {2,1}.
      if (k > offsets[i] && raw[k] == raw[k - 1]) {
        csr.weight.back() += 1.0;
      } else {
        csr.neighbor.push_back(raw[k]);
        csr.weight.push_back(1.0);
      }
    }
    // Pushed for empty rows too, so that each node keeps its own range.
    csr.offsets.push_back(csr.neighbor.size());
  }
  return csr;
}

// Local moving with the standard modularity gain at resolution 1,
// (acc(c)/m - k tot(c)/(2m^2)) - (acc(cur)/m - k (tot(cur) - k)/(2m^2)).
std::vector<std::uint32_t> csr_local_move(const WeightedCsr& g) {
  const std::uint32_t n = g.n();
  std::vector<std::uint32_t> community(n);
  std::iota(community.begin(), community.end(), 0u);
  // Without edges there is nothing to gain, and 1 / m below would divide by zero; each node stays
  // in its own community.
  if (n == 0 || g.m == 0.0) return community;
  // k[i] is the weighted degree of node i, tot[c] the sum of k over the members of c, and acc[c]
  // the weight from the node at hand into c. `acc` has to be all zero whenever a new node begins.
  std::vector<double> k(n, 0.0), tot(n, 0.0), acc(n, 0.0);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::size_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) k[i] += g.weight[e];
    tot[i] = k[i];
  }
  std::vector<std::uint32_t> touched;
  const double inv_m = 1.0 / g.m;
  const double scale = 1.0 / (2.0 * g.m * g.m);
  for (int pass = 0; pass < 100; ++pass) {
    bool moved = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::size_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) {
        // A node's link to itself moves along with it and cannot favour one community, so it stays
        // out of `acc`, although it does count in k[i].
        if (g.neighbor[e] == i) continue;
        const std::uint32_t c = community[g.neighbor[e]];
        // Zero can stand for "not met yet" because each weight is at least 1; a community is thus
        // listed once in `touched`.
        if (acc[c] == 0.0) touched.push_back(c);
        acc[c] += g.weight[e];
      }
      const std::uint32_t cur = community[i];
      // The node's own degree is taken out of its community first, so staying is judged on the
      // same terms as moving. On a path 0-1-2 with m = 2, node 0 has stay = 0, and joining node 1
      // gains 1/2 - 1/8 * 1 * 2 = 0.25.
      const double stay = acc[cur] * inv_m - scale * k[i] * (tot[cur] - k[i]);
      std::uint32_t best = cur;
      double best_gain = 0.0;
      for (const std::uint32_t c : touched) {
        const double gain = (acc[c] * inv_m - scale * k[i] * tot[c]) - stay;
        // The strict comparison demands a positive gain and lets the community met first win a
        // tie. The outcome thus depends on neighbour order, which has to match the library's for
        // the results to be equal.
        if (c != cur && gain > best_gain) {
          best = c;
          best_gain = gain;
        }
      }
      // Clearing just the touched entries keeps the cost per node proportional to its neighbours,
      // not to n.
      for (const std::uint32_t c : touched) acc[c] = 0.0;
      touched.clear();
      if (best != cur) {
        // Totals and assignment change at once, so later nodes in the same pass already see this
        // move. Collecting moves until the end of the pass would give different communities.
        tot[cur] -= k[i];
        tot[best] += k[i];
        community[i] = best;
        moved = true;
      }
    }
    if (!moved) break;
  }
  return community;
}

// Renumbers in place by first appearance; returns the count.
std::uint32_t csr_renumber(std::vector<std::uint32_t>& assignment) {
  // Indexed by the old numbers, which must be below the assignment's length; UINT32_MAX marks a
  // number not met yet. {4,2,4,0,2} becomes {0,1,0,2,1} and the count is 3.
  std::vector<std::uint32_t> number(assignment.size(), UINT32_MAX);
  std::uint32_t count = 0;
  for (std::uint32_t& c : assignment) {
    if (number[c] == UINT32_MAX) number[c] = count++;
    c = number[c];
  }
  return count;
}

// One node per community, rows summed per neighbouring community and sorted.
WeightedCsr csr_aggregate(const WeightedCsr& g, const std::vector<std::uint32_t>& community, std::uint32_t count) {
  // Groups nodes by community with a counting sort. For communities {0,1,0} the starts are {0,2,3}
  // and the members {0,2,1}, in ascending order within each community.
  std::vector<std::size_t> start(count + std::size_t{1}, 0);
  for (const std::uint32_t c : community) ++start[c + 1];
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<std::uint32_t> members(community.size());
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  for (std::uint32_t i = 0; i < community.size(); ++i) members[fill[community[i]]++] = i;
  WeightedCsr next;
  // Merging nodes loses no edge weight, so the total carries over unchanged.
  next.m = g.m;
  next.offsets.push_back(0);
  std::vector<double> acc(count, 0.0);
  std::vector<char> met(count, 0);
  std::vector<std::uint32_t> touched;
  for (std::uint32_t c = 0; c < count; ++c) {
    for (std::size_t k = start[c]; k < start[c + 1]; ++k) {
      const std::uint32_t i = members[k];
      for (std::size_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) {
        const std::uint32_t d = community[g.neighbor[e]];
        if (!met[d]) {
          met[d] = 1;
          touched.push_back(d);
        }
        // An edge inside c is met from both of its ends and adds its weight to the self entry
        // twice. Two nodes joined by one edge become a node with a self entry of 2, which keeps
        // its degree equal to the sum of its members' degrees.
        acc[d] += g.weight[e];
      }
    }
    // Sorted so that the next csr_local_move meets neighbours in ascending order, as it does with
    // the rows from unit_csr; the order decides ties there.
    std::sort(touched.begin(), touched.end());
    for (const std::uint32_t d : touched) {
      next.neighbor.push_back(d);
      next.weight.push_back(acc[d]);
      // Both arrays are cleared entry by entry for the next community, which relies on them being
      // zero.
      acc[d] = 0.0;
      met[d] = 0;
    }
    touched.clear();
    next.offsets.push_back(next.neighbor.size());
  }
  return next;
}

// The modularity of `community` over the unit-weight edges.
double csr_modularity(const Pairs& pairs, const std::vector<std::uint32_t>& community, std::uint32_t count) {
  // A self-loop adds 2 to its community's degree and 1 to its internal edges. Two separate edges,
  // each its own community, give 2 * (1/2 - (2/4)^2) = 0.5. The pairs must not be empty, as m is a
  // divisor.
  std::vector<double> internal(count, 0.0), degree(count, 0.0);
  for (const auto& [a, b] : pairs) {
    degree[community[a]] += 1.0;
    degree[community[b]] += 1.0;
    if (community[a] == community[b]) internal[community[a]] += 1.0;
  }
  const double m = static_cast<double>(pairs.size());
  double q = 0.0;
  for (std::uint32_t c = 0; c < count; ++c) q += internal[c] / m - (degree[c] / (2 * m)) * (degree[c] / (2 * m));
  return q;
}

struct Hierarchy {
  // Each level has one community number per original node position, not per merged node, so levels
  // can be compared directly.
  std::vector<std::vector<std::uint32_t>> levels;
  double modularity = 0.0;
};

// The floor: Louvain over flat arrays, levels recorded over the first level's positions.
Hierarchy csr_louvain(const DirGraph& graph, const std::vector<std::uint32_t>& nodes) {
  const Pairs pairs = bench_support::walked_pairs(graph, nodes);
  WeightedCsr current = unit_csr(static_cast<std::uint32_t>(nodes.size()), pairs);
  std::vector<std::uint32_t> base(nodes.size());
  std::iota(base.begin(), base.end(), 0u);
  Hierarchy hierarchy;
  std::uint32_t count = 0;
  while (true) {
    std::vector<std::uint32_t> moved = csr_local_move(current);
    count = csr_renumber(moved);
    // A count equal to the number of nodes means that nothing merged. Such a level is dropped,
    // except the first, which is recorded before the second test ends the loop; `levels` therefore
    // has a last element afterwards.
    if (count == current.n() && !hierarchy.levels.empty()) break;
    // Sends each original position through the latest merge. With base {0,0,1,2} and moved {0,1,1}
    // the new base is {0,0,1,1}.
    for (std::uint32_t& b : base) b = moved[b];
    hierarchy.levels.push_back(base);
    if (count == current.n()) break;
    current = csr_aggregate(current, moved, count);
  }
  const auto& last = hierarchy.levels.back();
  // Modularity is taken over the original pairs, not the merged graph. Communities are numbered
  // without gaps from 0, so the largest number plus one is their count.
  hierarchy.modularity = csr_modularity(pairs, last, *std::max_element(last.begin(), last.end()) + 1);
  return hierarchy;
}

// The floor: label propagation over sorted, deduplicated neighbour arrays without self entries.
std::vector<std::uint32_t> csr_label_propagation(const DirGraph& graph, const std::vector<std::uint32_t>& nodes,
                                                 double& modularity) {
  const auto n = static_cast<std::uint32_t>(nodes.size());
  const Pairs pairs = bench_support::walked_pairs(graph, nodes);
  // Self-loops are left out, so a node's own label gets no vote from itself.
  auto [offsets, raw] = both_end_rows(n, pairs, true);
  std::vector<std::size_t> start{0};
  std::vector<std::uint32_t> neighbor;
  neighbor.reserve(raw.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    auto begin = raw.begin() + static_cast<std::ptrdiff_t>(offsets[i]);
    auto end = raw.begin() + static_cast<std::ptrdiff_t>(offsets[i + 1]);
    std::sort(begin, end);
    // Parallel edges give a neighbour one vote, not several. The modularity at the end still uses
    // all pairs, repeats and self-loops included.
    neighbor.insert(neighbor.end(), begin, std::unique(begin, end));
    start.push_back(neighbor.size());
  }
  std::vector<std::uint32_t> label(n), counts(n, 0), seen;
  std::iota(label.begin(), label.end(), 0u);
  bool changed = true;
  for (std::uint64_t round = 0; changed && round < kLabelIterations; ++round) {
    changed = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      // An isolated node keeps its own label; going on would read the front of an empty `seen`.
      if (start[i] == start[i + 1]) continue;
      for (std::size_t e = start[i]; e < start[i + 1]; ++e) {
        // The old count of 0 marks a label's first vote, which lists it once in `seen`.
        if (counts[label[neighbor[e]]]++ == 0) seen.push_back(label[neighbor[e]]);
      }
      std::uint32_t best = seen.front();
      // Ties go to the label seen first in ascending neighbour order, with no preference for the
      // node's present label. Neighbour labels 7, 3, 3, 7 give two votes each, and 7 stays the
      // best.
      for (const std::uint32_t l : seen) {
        if (counts[l] > counts[best]) best = l;
      }
      for (const std::uint32_t l : seen) counts[l] = 0;
      seen.clear();
      changed = changed || best != label[i];
      // Written at once, so later nodes in the same round vote with the new label. A round without
      // a change ends the loop early.
      label[i] = best;
    }
  }
  // Renumbering comes before the modularity pass, whose arrays have room for just `count`
  // communities.
  const std::uint32_t count = csr_renumber(label);
  modularity = csr_modularity(pairs, label, count);
  return label;
}

// Keeps the order of the input, so comparing with the flat-array results also requires the library
// to list nodes in the order of the scoped node set.
std::vector<std::uint32_t> communities_of(const std::vector<algorithms::NodeCommunity>& pairs) {
  std::vector<std::uint32_t> numbers;
  numbers.reserve(pairs.size());
  for (const auto& pair : pairs) numbers.push_back(pair.community);
  return numbers;
}

// Absolute below 1 and relative above it. Modularity is a floating-point sum whose last digits may
// depend on the order of addition, so exact equality would be too strict.
bool close(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)); }

void bench_louvain_vs_csr_loop(benchmark::State& state) {
  const DirGraph& graph = bench_support::linked_music_graph();
  const auto nodes = algorithms::scoped_node_set(graph, nullptr);
  const auto ours = [&] { return algorithms::louvain_levels(graph, 1.0, std::nullopt, std::nullopt, nullptr, {}); };
  const auto result = ours();
  const Hierarchy floor_result = csr_louvain(graph, nodes);
  std::vector<std::vector<std::uint32_t>> levels;
  for (const auto& level : result->levels) levels.push_back(communities_of(level));
  // Levels must agree exactly: their number, the grouping and the community numbers themselves.
  // This works because csr_renumber numbers communities by first appearance, which the library's
  // numbering has to match.
  if (levels != floor_result.levels || !close(result->modularity, floor_result.modularity)) {
    state.SkipWithError("louvain differs from the CSR loop");
    return;
  }
  double work = 0, floor = 0;
  for (auto _ : state) {
    // Processor time of the calling thread is compared, so waiting for other processes does not
    // count against either side.
    std::tie(work, floor) = bench_support::best_thread_cpu_seconds(
        3, [&] { benchmark::DoNotOptimize(ours()); }, [&] { benchmark::DoNotOptimize(csr_louvain(graph, nodes)); });
  }
  state.counters["edges"] = graph.backend.edge_count();
  state.counters["levels"] = static_cast<double>(levels.size());
  state.counters["communities"] = result->num_communities;
  state.counters["louvain_ms"] = work * 1e3;
  state.counters["csr_loop_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_louvain_vs_csr_loop"] = work / floor;
}
BENCHMARK(bench_louvain_vs_csr_loop)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_label_propagation_vs_csr_loop(benchmark::State& state) {
  const DirGraph& graph = bench_support::linked_music_graph();
  const auto nodes = algorithms::scoped_node_set(graph, nullptr);
  const auto ours = [&] { return algorithms::propagate_labels(graph, kLabelIterations, std::nullopt, nullptr, {}); };
  const auto result = ours();
  double floor_modularity = 0.0;
  // The call on the left of this comparison also fills floor_modularity, which the next condition
  // reads; || guarantees that order.
  if (communities_of(result->assignments) != csr_label_propagation(graph, nodes, floor_modularity) ||
      !close(result->modularity, floor_modularity)) {
    state.SkipWithError("label propagation differs from the CSR loop");
    return;
  }
  double work = 0, floor = 0;
  for (auto _ : state) {
    std::tie(work, floor) = bench_support::best_thread_cpu_seconds(
        3, [&] { benchmark::DoNotOptimize(ours()); },
        [&] { benchmark::DoNotOptimize(csr_label_propagation(graph, nodes, floor_modularity)); });
  }
  state.counters["communities"] = result->num_communities;
  state.counters["label_propagation_ms"] = work * 1e3;
  state.counters["csr_loop_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_label_propagation_vs_csr_loop"] = work / floor;
}
BENCHMARK(bench_label_propagation_vs_csr_loop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
