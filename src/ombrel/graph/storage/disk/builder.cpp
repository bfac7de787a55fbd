#include "ombrel/graph/storage/disk/builder.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "ombrel/graph/storage/disk/directory.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Partition buffers are flushed once they hold about 512 MiB of entries.
constexpr std::uint64_t kNoKey = ~std::uint64_t{0};
// Edge slots per histogram task: each streams a large contiguous part of the endpoint file.
constexpr std::size_t kHistogramRange = 1048576;
// Histograms whose peers are below this bound are counted in dense per-type arrays.
constexpr std::uint64_t kDenseHistogramPeers = std::uint64_t{1} << 26;
constexpr std::uint64_t kFlushBytes = 536870900;

// (edge index, node of the run, peer), 12 bytes.
struct ScatterEntry {
  std::uint32_t edge;
  std::uint32_t node;
  std::uint32_t peer;
};

void flush(std::vector<std::vector<ScatterEntry>>& buffers, std::vector<std::uint64_t>& cursor,
           MmapOrVec<CsrEdge>& out) {
  for (auto& buffer : buffers) {
    for (const ScatterEntry& entry : buffer) out.set(cursor[entry.node]++, CsrEdge{entry.peer, entry.edge});
    buffer.clear();
  }
}

// A whole file written in one go and mapped again; an empty array stays in memory.
template <class T>
std::expected<MmapOrVec<T>, IoError> write_whole(const fs::path& path, const std::vector<T>& values) {
  const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(values.data()),
                                                   values.size() * sizeof(T));
  if (auto ok = mapped::write_private_file(path, bytes); !ok) return std::unexpected(std::move(ok.error()));
  return values.empty() ? MmapOrVec<T>() : MmapOrVec<T>::load_mapped(path, values.size());
}

}  // namespace

std::expected<MmapOrVec<CsrEdge>, IoError> build_csr_partitioned(std::span<const EdgeEndpoints> endpoints,
                                                                 std::span<const std::uint64_t> offsets,
                                                                 std::span<const std::uint32_t> type_order,
                                                                 std::uint32_t node_bound, std::uint64_t chunk,
                                                                 Direction direction, const fs::path& output_dir,
                                                                 const PartitionedLabels& labels) {
  const bool out_direction = direction == Direction::Outgoing;
  const auto node_of = [out_direction](const EdgeEndpoints& e) { return out_direction ? e.source : e.target; };
  const auto peer_of = [out_direction](const EdgeEndpoints& e) { return out_direction ? e.target : e.source; };
  Clock::time_point step = Clock::now();
  auto out = MmapOrVec<CsrEdge>::mapped_zeroed(output_dir / (out_direction ? "out_edges.bin" : "in_edges.bin"),
                                               endpoints.size());
  if (!out) return out;
  const std::uint64_t partitions = (node_bound + chunk - 1) / chunk;
  std::vector<std::vector<ScatterEntry>> buffers(partitions);
  std::vector<std::uint64_t> cursor(offsets.begin(), offsets.begin() + node_bound);
  if (partitions == 1) {
    // One partition: the buffers would only copy the edges in their own order first.
    for (std::size_t k = 0; k < endpoints.size(); ++k) {
      const std::uint32_t node = node_of(endpoints[k]);
      if (node < node_bound) out->set(cursor[node]++, CsrEdge{peer_of(endpoints[k]), static_cast<std::uint32_t>(k)});
    }
    buffers.clear();
  }
  std::uint64_t bytes = 0;
  for (std::size_t k = 0; k < endpoints.size() && partitions > 1; ++k) {
    const std::uint32_t node = node_of(endpoints[k]);
    if (node >= node_bound) continue;
    buffers[node / chunk].push_back(ScatterEntry{static_cast<std::uint32_t>(k), node, peer_of(endpoints[k])});
    if (bytes >= kFlushBytes) {
      flush(buffers, cursor, *out);
      bytes = 0;
    } else {
      bytes += sizeof(ScatterEntry);
    }
  }
  flush(buffers, cursor, *out);
  buffers = {};
  if (labels.scatter != nullptr) fmt::print(stderr, "    {} ({:.1f}s)\n", labels.scatter, seconds_since(step));

  step = Clock::now();
  const std::vector<std::uint64_t> bounds(offsets.begin(), offsets.begin() + node_bound + 1);
  MmapOrVec<CsrEdge>& edges = *out;
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, node_bound), [&](const tbb::blocked_range<std::uint32_t>& r) {
    std::vector<std::pair<std::uint32_t, CsrEdge>> pairs;
    for (std::uint32_t v = r.begin(); v != r.end(); ++v) {
      const std::uint64_t lo = bounds[v];
      const std::uint64_t hi = bounds[v + 1];
      if (hi - lo < 2) continue;
      pairs.clear();
      for (std::uint64_t p = lo; p < hi; ++p) {
        const CsrEdge entry = edges.get(p);
        pairs.emplace_back(type_order[entry.edge], entry);
      }
      std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::uint64_t p = lo; p < hi; ++p) edges.set(p, pairs[p - lo].second);
    }
  });
  if (labels.sort != nullptr) fmt::print(stderr, "    {} ({:.1f}s)\n", labels.sort, seconds_since(step));
  return out;
}

std::expected<ConnTypeIndex, IoError> write_conn_type_index(std::span<const std::uint64_t> out_offsets,
                                                            std::span<const CsrEdge> out_edges,
                                                            std::span<const EdgeEndpoints> endpoints,
                                                            std::uint32_t node_bound, const fs::path& dir, bool debug) {
  const Clock::time_point start = Clock::now();
  const std::uint32_t nodes =
      out_offsets.empty() ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(out_offsets.size() - 1, node_bound));
  using Lists = TypeMap<std::vector<std::uint32_t>>;
  tbb::enumerable_thread_specific<Lists> per_task;
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, nodes), [&](const tbb::blocked_range<std::uint32_t>& r) {
    Lists& lists = per_task.local();
    for (std::uint32_t v = r.begin(); v != r.end(); ++v) {
      const std::uint64_t hi = std::min<std::uint64_t>(out_offsets[v + 1], out_edges.size());
      std::optional<std::uint64_t> previous;
      for (std::uint64_t p = std::min(out_offsets[v], hi); p < hi; ++p) {
        const CsrEdge entry = out_edges[p];
        if (entry.edge == kNone || entry.edge >= endpoints.size()) continue;
        const std::uint64_t t = endpoints[entry.edge].conn_type;
        if (previous != t) lists[t].push_back(v);
        previous = t;
      }
    }
  });
  std::map<std::uint64_t, std::vector<std::uint32_t>> merged;
  for (Lists& lists : per_task) {
    lists.for_each([&](std::uint64_t t, std::vector<std::uint32_t>& sources) {
      auto& into = merged[t];
      into.insert(into.end(), sources.begin(), sources.end());
    });
  }
  std::vector<std::vector<std::uint32_t>*> lists;
  for (auto& [t, list] : merged) lists.push_back(&list);
  tbb::parallel_for(std::size_t{0}, lists.size(), [&](std::size_t i) { std::sort(lists[i]->begin(), lists[i]->end()); });
  std::vector<std::uint64_t> types;
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> sources;
  for (auto& [t, list] : merged) {
    types.push_back(t);
    sources.insert(sources.end(), list.begin(), list.end());
    offsets.push_back(sources.size());
  }
  ConnTypeIndex index;
  auto written_types = write_whole(dir / "conn_type_index_types.bin", types);
  if (!written_types) return std::unexpected(std::move(written_types.error()));
  auto written_offsets = write_whole(dir / "conn_type_index_offsets.bin", offsets);
  if (!written_offsets) return std::unexpected(std::move(written_offsets.error()));
  auto written_sources = write_whole(dir / "conn_type_index_sources.bin", sources);
  if (!written_sources) return std::unexpected(std::move(written_sources.error()));
  index.types = std::move(*written_types);
  index.offsets = std::move(*written_offsets);
  index.sources = std::move(*written_sources);
  if (debug) {
    fmt::print(stderr, "    Built conn-type inverted index: {} types, {} source entries ({:.1f}s)\n", types.size(),
               sources.size(), seconds_since(start));
  }
  return index;
}

std::expected<PeerCountHistogram, IoError> write_peer_count_histogram(std::span<const EdgeEndpoints> endpoints,
                                                                      bool mapped_input, const fs::path& dir,
                                                                      bool debug) {
  const Clock::time_point start = Clock::now();
  if (endpoints.empty()) return PeerCountHistogram{};
  if (mapped_input) {
    advise_pages({reinterpret_cast<const std::uint8_t*>(endpoints.data()), endpoints.size_bytes()}, MADV_SEQUENTIAL);
  }
  struct Seen {
    TypeMap<bool> types;
    std::uint32_t max_target = 0;
  };
  tbb::enumerable_thread_specific<Seen> seen;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, endpoints.size(), kHistogramRange),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      Seen& local = seen.local();
                      for (std::size_t k = r.begin(); k != r.end(); ++k) {
                        if (!endpoints[k].live()) continue;
                        local.types[endpoints[k].conn_type] = true;
                        local.max_target = std::max(local.max_target, endpoints[k].target);
                      }
                    });
  std::vector<std::uint64_t> types;
  std::uint64_t peers = 0;
  for (Seen& local : seen) {
    local.types.for_each([&](std::uint64_t t, bool) { types.push_back(t); });
    peers = std::max<std::uint64_t>(peers, std::uint64_t{local.max_target} + 1);
  }
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  const auto rank_of = [&types](std::uint64_t type) {
    return static_cast<std::uint64_t>(std::lower_bound(types.begin(), types.end(), type) - types.begin());
  };
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> entries;
  if (peers <= kDenseHistogramPeers) {
    // The targets are bucketed by type in one streaming pass; each type's bucket is then
    // counted in a dense array of one counter per peer, which stays in cache.
    // Bucketing is a counting sort on the pool: per range of slots and type a count, then
    // every range writes its targets into its own part of each type's bucket.
    const std::size_t ranges = (endpoints.size() + kHistogramRange - 1) / kHistogramRange;
    const auto range_of = [&](std::size_t r) {
      return tbb::blocked_range<std::size_t>(r * kHistogramRange,
                                             std::min(endpoints.size(), (r + 1) * kHistogramRange));
    };
    std::vector<std::vector<std::uint64_t>> at(ranges, std::vector<std::uint64_t>(types.size(), 0));
    tbb::parallel_for(std::size_t{0}, ranges, [&](std::size_t r) {
      const auto slots = range_of(r);
      for (std::size_t k = slots.begin(); k != slots.end(); ++k) {
        if (endpoints[k].live()) ++at[r][rank_of(endpoints[k].conn_type)];
      }
    });
    std::vector<std::uint64_t> bucket_start(types.size() + 1, 0);
    for (std::size_t t = 0; t < types.size(); ++t) {
      std::uint64_t position = bucket_start[t];
      for (std::size_t r = 0; r < ranges; ++r) position += std::exchange(at[r][t], position);
      bucket_start[t + 1] = position;
    }
    std::vector<std::uint32_t> targets(bucket_start.back());
    tbb::parallel_for(std::size_t{0}, ranges, [&](std::size_t r) {
      const auto slots = range_of(r);
      std::vector<std::uint64_t>& cursor = at[r];
      for (std::size_t k = slots.begin(); k != slots.end(); ++k) {
        if (endpoints[k].live()) targets[cursor[rank_of(endpoints[k].conn_type)]++] = endpoints[k].target;
      }
    });
    std::vector<std::vector<std::uint32_t>> pairs(types.size());
    tbb::enumerable_thread_specific<std::vector<std::uint32_t>> counters;
    tbb::parallel_for(std::size_t{0}, types.size(), [&](std::size_t t) {
      std::vector<std::uint32_t>& counts = counters.local();
      counts.assign(peers, 0);
      for (std::uint64_t i = bucket_start[t]; i < bucket_start[t + 1]; ++i) ++counts[targets[i]];
      for (std::uint64_t peer = 0; peer < peers; ++peer) {
        if (counts[peer] == 0) continue;
        pairs[t].push_back(static_cast<std::uint32_t>(peer));
        pairs[t].push_back(counts[peer]);
      }
    });
    for (const auto& list : pairs) {
      entries.insert(entries.end(), list.begin(), list.end());
      offsets.push_back(entries.size() / 2);
    }
  } else {
    // Counting by sorting: each live edge becomes one key (rank of its type << 32 | target);
    // the sorted keys run-length encode into the pairs, types and peers ascending.
    std::vector<std::uint64_t> keys(endpoints.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, endpoints.size(), kHistogramRange),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t k = r.begin(); k != r.end(); ++k) {
                          const EdgeEndpoints& ends = endpoints[k];
                          keys[k] = ends.live() ? (rank_of(ends.conn_type) << 32) | ends.target : kNoKey;
                        }
                      });
    tbb::parallel_sort(keys.begin(), keys.end());
    offsets.assign(types.size() + 1, 0);
    for (std::size_t i = 0; i < keys.size() && keys[i] != kNoKey;) {
      std::size_t j = i + 1;
      while (j < keys.size() && keys[j] == keys[i]) ++j;
      entries.push_back(static_cast<std::uint32_t>(keys[i]));
      entries.push_back(static_cast<std::uint32_t>(j - i));
      offsets[(keys[i] >> 32) + 1] = entries.size() / 2;
      i = j;
    }
    for (std::size_t t = 1; t < offsets.size(); ++t) offsets[t] = std::max(offsets[t], offsets[t - 1]);
  }
  PeerCountHistogram histogram;
  auto written_types = write_whole(dir / "peer_count_types.bin", types);
  if (!written_types) return std::unexpected(std::move(written_types.error()));
  auto written_offsets = write_whole(dir / "peer_count_offsets.bin", offsets);
  if (!written_offsets) return std::unexpected(std::move(written_offsets.error()));
  auto written_entries = write_whole(dir / "peer_count_entries.bin", entries);
  if (!written_entries) return std::unexpected(std::move(written_entries.error()));
  histogram.types = std::move(*written_types);
  histogram.offsets = std::move(*written_offsets);
  histogram.entries = std::move(*written_entries);
  if (debug) {
    fmt::print(stderr, "    Built peer-count histogram: {} types, {} (peer, count) pairs ({:.1f}s)\n", types.size(),
               entries.size() / 2, seconds_since(start));
  }
  return histogram;
}

}  // namespace ombrel::graph::storage::disk
