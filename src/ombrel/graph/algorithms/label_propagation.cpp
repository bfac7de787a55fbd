#include "ombrel/graph/algorithms/community.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/storage_mode.hpp"

namespace ombrel::graph::algorithms {
namespace {

// The neighbour sets of a held adjacency.
class HeldNeighbors {
 public:
  explicit HeldNeighbors(const PositionCsr& csr) : csr_(csr) {}
  std::span<const std::uint32_t> of(std::uint32_t position) { return csr_.row(position); }

 private:
  const PositionCsr& csr_;
};

// The neighbour sets of a source, each read into one buffer: a set lives until the next is read.
class SourceNeighbors {
 public:
  explicit SourceNeighbors(const DedupNeighborSource& source) : source_(source) {}
  std::span<const std::uint32_t> of(std::uint32_t position) {
    source_.neighbors_deduped(position, buffer_);
    return buffer_;
  }

 private:
  const DedupNeighborSource& source_;
  std::vector<std::uint32_t> buffer_;
};

// The label most common among `neighbors`, the first seen among equal counts. `counts` is zero
// for every label before and after; `seen` has room for a label per neighbour. Each label is
// written at the end of the distinct ones and kept only when it is new, so that the count loop
// does not branch on it.
std::uint32_t most_common_label(std::span<const std::uint32_t> neighbors, const Communities& labels,
                                std::vector<std::uint32_t>& counts, std::uint32_t* seen) {
  std::size_t distinct = 0;
  for (const std::uint32_t j : neighbors) {
    const std::uint32_t label = labels[j];
    seen[distinct] = label;
    distinct += counts[label]++ == 0 ? 1 : 0;
  }
  std::uint32_t best = seen[0];
  for (std::size_t k = 0; k < distinct; ++k) {
    if (counts[seen[k]] > counts[best]) best = seen[k];
  }
  for (std::size_t k = 0; k < distinct; ++k) counts[seen[k]] = 0;
  return best;
}

template <class Neighbors>
CommunityRun propagate_over(const dir_graph::DirGraph& graph, const NodeList& nodes, Neighbors& neighbors,
                            std::uint64_t max_iterations, const ConnectionNames& connection_types,
                            const StopConditions& stop) {
  const auto n = static_cast<std::uint32_t>(nodes.size());
  if (n == 0) return CommunityResult{};
  Communities labels(n);
  for (std::uint32_t i = 0; i < n; ++i) labels[i] = i;
  std::vector<std::uint32_t> counts(n, 0);
  std::vector<std::uint32_t> seen;
  bool changed = max_iterations > 0;
  for (std::uint64_t iteration = 0; changed && iteration < max_iterations; ++iteration) {
    if (auto running = stop_check(stop); !running) return std::unexpected(std::move(running.error()));
    changed = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::span<const std::uint32_t> around = neighbors.of(i);
      if (around.empty()) continue;
      if (seen.size() < around.size()) seen.resize(around.size());
      const std::uint32_t label = most_common_label(around, labels, counts, seen.data());
      changed = changed || label != labels[i];
      labels[i] = label;
    }
  }
  return label_prop_result(graph, nodes, labels, connection_types);
}

}  // namespace

CommunityRun propagate_labels(const dir_graph::DirGraph& graph, std::uint64_t max_iterations,
                              const ConnectionNames& connection_types, const NodeSet* node_set,
                              const StopConditions& stop) {
  const ConnectionKeys keys = connection_keys_of(connection_types);
  if (node_set != nullptr || storage::storage_mode_of(graph.backend) == storage::StorageMode::Memory) {
    // Stops are checked per iteration only, so a run of no iteration always completes; without
    // stop conditions the build cannot fail.
    const ScopedAdjacency held =
        *build_scoped_adjacency_over(graph, scoped_node_set(graph, node_set), keys, StopConditions{});
    HeldNeighbors neighbors(held.neighbors);
    return propagate_over(graph, held.nodes, neighbors, max_iterations, connection_types, stop);
  }
  const DedupNeighborSource source(graph, scoped_node_set(graph, nullptr), keys);
  SourceNeighbors neighbors(source);
  return propagate_over(graph, source.nodes(), neighbors, max_iterations, connection_types, stop);
}

}  // namespace ombrel::graph::algorithms
