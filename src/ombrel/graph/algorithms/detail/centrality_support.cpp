#include "ombrel/graph/algorithms/detail/centrality_support.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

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
  return ranked(std::move(results));
}

namespace {

// A key whose ascending order is the ranking of scores: higher first, NaN after every number,
// and the two zeros equal.
std::uint64_t ranking_key(double score) {
  if (std::isnan(score)) return ~std::uint64_t{0};
  if (score == 0.0) score = 0.0;
  const auto bits = std::bit_cast<std::uint64_t>(score);
  const std::uint64_t ascending = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
  return ~ascending;  // never all ones, which only a NaN's bits give
}

}  // namespace

std::vector<CentralityResult> ranked(std::vector<CentralityResult> results) {
  // A stable least-significant-digit radix sort of (key, place): ties keep the given order,
  // and no comparison can misbehave whatever the scores are.
  constexpr int kDigitBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  const std::size_t n = results.size();
  std::vector<std::uint64_t> keys(n);
  std::vector<std::uint32_t> places(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    keys[i] = ranking_key(results[i].score);
    places[i] = i;
  }
  std::vector<std::uint64_t> next_keys(n);
  std::vector<std::uint32_t> next_places(n);
  std::vector<std::size_t> start(kDigits + 1);
  for (int shift = 0; shift < 64; shift += kDigitBits) {
    std::fill(start.begin(), start.end(), 0);
    for (const std::uint64_t key : keys) ++start[((key >> shift) & (kDigits - 1)) + 1];
    if (std::find(start.begin(), start.end(), n) != start.end()) continue;  // one digit value only
    for (std::size_t d = 0; d < kDigits; ++d) start[d + 1] += start[d];
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t to = start[(keys[i] >> shift) & (kDigits - 1)]++;
      next_keys[to] = keys[i];
      next_places[to] = places[i];
    }
    std::swap(keys, next_keys);
    std::swap(places, next_places);
  }
  std::vector<CentralityResult> in_order;
  in_order.reserve(n);
  for (const std::uint32_t place : places) in_order.push_back(results[place]);
  return in_order;
}

}  // namespace ombrel::graph::algorithms::detail
