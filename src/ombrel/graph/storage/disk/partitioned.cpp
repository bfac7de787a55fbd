#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <tuple>

#include <fmt/format.h>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "ombrel/graph/storage/disk/builder.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

// A partition aims at this many entries, so that its runs are placed and sorted in the core's cache.
constexpr std::uint64_t kPartitionEntries = 32768;

// One out-edge while it is placed: the edge, its source, its target, the rank of its type.
struct Staged {
  std::uint32_t edge;
  std::uint32_t node;
  std::uint32_t peer;
  std::uint32_t rank;
};

// The entries of one type in one node's run (out), or those of live edges (in).
struct Group {
  std::uint32_t rank;
  std::uint32_t node;
  std::uint32_t count;
};
// Nodes per task when the in-runs are counted.
constexpr std::uint32_t kCountNodes = 16384;
// The most types whose ranks fit a byte.
constexpr std::size_t kByteRanks = 256;
// The most types for which each partition's runs are ordered by a counting sort by type rank.
constexpr std::size_t kCountedTypes = 256;

// Nodes per partition as a shift: a power of two of at most `chunk` nodes holding about
// kPartitionEntries entries.
unsigned partition_shift(std::uint32_t node_bound, std::size_t edges, std::uint64_t chunk) {
  const std::uint64_t wanted = std::max<std::uint64_t>(
      1, kPartitionEntries * std::max<std::uint64_t>(node_bound, 1) / std::max<std::size_t>(edges, 1));
  return static_cast<unsigned>(std::bit_width(std::min(wanted, chunk)) - 1);
}

// The groups of all partitions by type rank, then node: per present type its nodes, or its
// (node, count) pairs when `with_counts`.
TypeArrays collect_groups(const std::vector<std::vector<Group>>& parts, std::span<const std::uint64_t> keys,
                          bool with_counts) {
  std::vector<std::vector<std::uint64_t>> at(parts.size(), std::vector<std::uint64_t>(keys.size(), 0));
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t p) {
    for (const Group& g : parts[p]) ++at[p][g.rank];
  });
  TypeArrays out;
  std::uint64_t position = 0;
  for (std::size_t t = 0; t < keys.size(); ++t) {
    for (auto& counts : at) position += std::exchange(counts[t], position);
    if (position == out.offsets.back()) continue;
    out.types.push_back(keys[t]);
    out.offsets.push_back(position);
  }
  const std::size_t width = with_counts ? 2 : 1;
  out.values.resize(position * width);
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t p) {
    for (const Group& g : parts[p]) {
      const std::uint64_t slot = at[p][g.rank]++ * width;
      out.values[slot] = g.node;
      if (with_counts) out.values[slot + 1] = g.count;
    }
  });
  return out;
}

}  // namespace

EdgeBlocks::EdgeBlocks(std::size_t m) : edges(m) {
  const std::size_t workers = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t most = kBlocksPerWorker * workers;
  size = std::max(kBlockEdges, (m + most - 1) / most);
}

EdgeCounts count_edges(std::span<const EdgeEndpoints> endpoints, std::uint32_t node_bound, Direction direction) {
  const bool out = direction == Direction::Outgoing;
  EdgeCounts counts;
  counts.degrees.assign(node_bound, 0);
  // Each worker counts into degree arrays of its own (a count never passes the u32 edge
  // indices) while those hold no more counters than there are edges. Past that the nodes are
  // many beside the edges, two workers seldom meet, and they add to the one shared array.
  const std::size_t workers = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const bool own_arrays = std::size_t{node_bound} * workers <= endpoints.size();
  struct Local {
    TypeMap<std::uint64_t> types;
    std::vector<std::uint32_t> degrees;
  };
  tbb::enumerable_thread_specific<Local> per_worker(
      [&] { return Local{{}, std::vector<std::uint32_t>(own_arrays ? node_bound : 0, 0)}; });
  const EdgeBlocks blocks(endpoints.size());
  tbb::parallel_for(std::size_t{0}, blocks.count(), [&](std::size_t b) {
    Local& local = per_worker.local();
    const auto [lo, hi] = blocks[b];
    for (std::size_t k = lo; k != hi; ++k) {
      const EdgeEndpoints& e = endpoints[k];
      ++local.types[e.conn_type];
      const std::uint32_t node = out ? e.source : e.target;
      if (node >= node_bound) continue;
      if (own_arrays) {
        ++local.degrees[node];
      } else {
        std::atomic_ref<std::uint64_t>(counts.degrees[node]).fetch_add(1, std::memory_order_relaxed);
      }
    }
  });
  if (own_arrays) {
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, node_bound), [&](const tbb::blocked_range<std::uint32_t>& r) {
      for (const Local& local : per_worker) {
        for (std::uint32_t v = r.begin(); v != r.end(); ++v) counts.degrees[v] += local.degrees[v];
      }
    });
  }
  TypeTable& table = counts.types;
  for (Local& local : per_worker) local.types.for_each([&](std::uint64_t t, std::uint64_t c) { table.counts[t] += c; });
  for (const auto& [t, c] : table.counts) table.keys.push_back(t);
  std::sort(table.keys.begin(), table.keys.end());
  return counts;
}

std::expected<CsrRuns, IoError> build_out_runs(std::span<const EdgeEndpoints> endpoints, const TypeTable& types,
                                               std::uint32_t node_bound, std::uint64_t chunk,
                                               const fs::path& output_dir) {
  const std::size_t m = endpoints.size();
  const unsigned shift = partition_shift(node_bound, m, chunk);
  const std::size_t parts = node_bound == 0 ? 0 : ((std::uint64_t{node_bound} - 1) >> shift) + 1;
  const EdgeBlocks cut(m);
  const std::size_t blocks = cut.count();

  // A stable counting sort of the edges by partition: per block and partition a count, then
  // every block writes its edges into its own part of each partition.
  std::vector<std::vector<std::uint64_t>> at(blocks, std::vector<std::uint64_t>(parts, 0));
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const auto [lo, hi] = cut[b];
    for (std::size_t k = lo; k != hi; ++k) {
      const std::uint32_t node = endpoints[k].source;
      if (node < node_bound) ++at[b][node >> shift];
    }
  });
  std::vector<std::uint64_t> part_start(parts + 1, 0);
  std::uint64_t placed = 0;
  for (std::size_t p = 0; p < parts; ++p) {
    part_start[p] = placed;
    for (auto& counts : at) placed += std::exchange(counts[p], placed);
  }
  part_start[parts] = placed;
  const auto staged = std::make_unique_for_overwrite<Staged[]>(placed);
  std::unique_ptr<std::uint8_t[]> edge_ranks;
  if (types.keys.size() <= kByteRanks) edge_ranks = std::make_unique_for_overwrite<std::uint8_t[]>(m);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::vector<std::uint64_t>& cursor = at[b];
    const auto [lo, hi] = cut[b];
    for (std::size_t k = lo; k != hi; ++k) {
      const EdgeEndpoints& e = endpoints[k];
      const std::uint32_t rank = types.rank(e.conn_type);
      if (edge_ranks) edge_ranks[k] = static_cast<std::uint8_t>(rank);
      if (e.source < node_bound) {
        staged[cursor[e.source >> shift]++] = Staged{static_cast<std::uint32_t>(k), e.source, e.target, rank};
      }
    }
  });
  at = {};

  auto offsets = MmapOrVec<std::uint64_t>::mapped_zeroed(output_dir / "out_offsets.bin", std::size_t{node_bound} + 1);
  if (!offsets) return std::unexpected(std::move(offsets.error()));
  auto edges = MmapOrVec<CsrEdge>::mapped_zeroed(output_dir / "out_edges.bin", m);
  if (!edges) return std::unexpected(std::move(edges.error()));

  // Each partition in turn: counting sorts into a local buffer, each run sorted by type then
  // edge, written out in order together with its offsets and its type groups. The partition's
  // edges arrive in edge order, so stable counting sorts by type rank, then by node, order the
  // runs without comparisons when the types are few; otherwise each run is sorted.
  const bool by_counting = types.keys.size() <= kCountedTypes;
  struct Scratch {
    std::vector<Staged> by_rank;
    std::vector<Staged> entries;
    std::vector<std::uint64_t> rank_at;
    std::vector<std::uint64_t> ends;
  };
  tbb::enumerable_thread_specific<Scratch> scratch;
  std::vector<std::vector<Group>> groups(parts);
  tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t p) {
    Scratch& local = scratch.local();
    const std::uint32_t lo = static_cast<std::uint32_t>(p << shift);
    const std::uint32_t nodes = static_cast<std::uint32_t>(std::min<std::uint64_t>(node_bound - lo, 1ull << shift));
    const std::uint64_t begin = part_start[p];
    const std::uint64_t end = part_start[p + 1];
    const std::span<const Staged> arrived(staged.get() + begin, end - begin);
    std::span<const Staged> from = arrived;
    if (by_counting) {
      local.rank_at.assign(types.keys.size(), 0);
      for (const Staged& e : arrived) ++local.rank_at[e.rank];
      std::uint64_t sum = 0;
      for (std::uint64_t& at_rank : local.rank_at) sum += std::exchange(at_rank, sum);
      local.by_rank.resize(arrived.size());
      for (const Staged& e : arrived) local.by_rank[local.rank_at[e.rank]++] = e;
      from = local.by_rank;
    }
    local.ends.assign(nodes + 1, 0);
    for (const Staged& e : from) ++local.ends[e.node - lo + 1];
    for (std::uint32_t j = 0; j < nodes; ++j) {
      local.ends[j + 1] += local.ends[j];
      offsets->set(lo + j, begin + local.ends[j]);
    }
    local.entries.resize(from.size());
    for (const Staged& e : from) local.entries[local.ends[e.node - lo]++] = e;
    std::uint64_t run = 0;
    for (std::uint32_t j = 0; j < nodes; ++j) {
      const auto first = local.entries.begin() + static_cast<std::ptrdiff_t>(run);
      const auto last = local.entries.begin() + static_cast<std::ptrdiff_t>(local.ends[j]);
      if (!by_counting) {
        std::sort(first, last, [](const Staged& a, const Staged& b) {
          return std::tie(a.rank, a.edge) < std::tie(b.rank, b.edge);
        });
      }
      for (auto e = first; e != last; ++e) {
        edges->set(begin + run + static_cast<std::uint64_t>(e - first), CsrEdge{e->peer, e->edge});
        if (groups[p].empty() || groups[p].back().node != lo + j || groups[p].back().rank != e->rank) {
          groups[p].push_back(Group{e->rank, lo + j, 0});
        }
      }
      run = local.ends[j];
    }
  });
  offsets->set(node_bound, placed);
  return CsrRuns{std::move(*offsets), std::move(*edges), collect_groups(groups, types.keys, false),
                 std::move(edge_ranks)};
}

TypeArrays in_run_counts(std::span<const std::uint64_t> offsets, std::span<const CsrEdge> entries,
                         const std::uint8_t* edge_ranks, std::span<const std::uint64_t> keys) {
  const std::uint32_t nodes = offsets.empty() ? 0 : static_cast<std::uint32_t>(offsets.size() - 1);
  std::vector<std::vector<Group>> groups((nodes + kCountNodes - 1) / kCountNodes);
  tbb::parallel_for(std::size_t{0}, groups.size(), [&](std::size_t p) {
    std::vector<Group>& local = groups[p];
    const std::uint32_t lo = static_cast<std::uint32_t>(p) * kCountNodes;
    const std::uint32_t hi = std::min(nodes, lo + kCountNodes);
    for (std::uint32_t v = lo; v < hi; ++v) {
      for (std::uint64_t i = offsets[v]; i < offsets[v + 1]; ++i) {
        const CsrEdge& e = entries[i];
        if (e.peer == kNone) continue;
        const std::uint32_t rank = edge_ranks[e.edge];
        if (local.empty() || local.back().node != v || local.back().rank != rank) local.push_back(Group{rank, v, 0});
        ++local.back().count;
      }
    }
  });
  return collect_groups(groups, keys, true);
}

}  // namespace ombrel::graph::storage::disk
