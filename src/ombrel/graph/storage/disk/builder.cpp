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
#include <tbb/task_arena.h>

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Partition buffers are flushed once they hold about 512 MiB of entries.
constexpr std::uint64_t kFlushBytes = 536870900;

struct ScatterEntry {
  std::uint32_t edge;
  std::uint32_t source;
  std::uint32_t target;
};

void flush(std::vector<std::vector<ScatterEntry>>& buffers, std::vector<std::uint64_t>& cursor,
           MmapOrVec<CsrEdge>& out) {
  for (auto& buffer : buffers) {
    for (const ScatterEntry& entry : buffer) out.set(cursor[entry.source]++, CsrEdge{entry.target, entry.edge});
    buffer.clear();
  }
}

template <class T>
std::expected<MmapOrVec<T>, IoError> write_array(const fs::path& path, std::span<const T> values) {
  auto out = MmapOrVec<T>::mapped(path, values.size());
  if (!out) return out;
  for (const T& value : values) {
    if (auto ok = out->try_push(value); !ok) return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = out->trim_to_logical_length(); !ok) return std::unexpected(std::move(ok.error()));
  return out;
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
                                                                 std::span<const std::uint64_t> out_offsets,
                                                                 std::uint32_t node_bound, std::uint64_t chunk,
                                                                 const fs::path& output_dir, bool debug) {
  Clock::time_point step = Clock::now();
  auto out = MmapOrVec<CsrEdge>::mapped_zeroed(output_dir / "out_edges.bin", endpoints.size());
  if (!out) return out;
  const std::uint64_t partitions = (node_bound + chunk - 1) / chunk;
  std::vector<std::vector<ScatterEntry>> buffers(partitions);
  std::vector<std::uint64_t> cursor(out_offsets.begin(), out_offsets.begin() + node_bound);
  std::uint64_t bytes = 0;
  for (std::size_t k = 0; k < endpoints.size(); ++k) {
    const EdgeEndpoints& ends = endpoints[k];
    if (ends.source >= node_bound) continue;
    buffers[ends.source / chunk].push_back(ScatterEntry{static_cast<std::uint32_t>(k), ends.source, ends.target});
    if (bytes >= kFlushBytes) {
      flush(buffers, cursor, *out);
      bytes = 0;
    } else {
      bytes += sizeof(ScatterEntry);
    }
  }
  flush(buffers, cursor, *out);
  buffers = {};
  if (debug) fmt::print(stderr, "    CSR step 3a/4: out_edges scatter ({:.1f}s)\n", seconds_since(step));

  step = Clock::now();
  const std::vector<std::uint64_t> offsets(out_offsets.begin(), out_offsets.begin() + node_bound + 1);
  MmapOrVec<CsrEdge>& edges = *out;
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, node_bound), [&](const tbb::blocked_range<std::uint32_t>& r) {
    std::vector<std::pair<std::uint64_t, CsrEdge>> pairs;
    for (std::uint32_t v = r.begin(); v != r.end(); ++v) {
      const std::uint64_t lo = offsets[v];
      const std::uint64_t hi = offsets[v + 1];
      if (hi - lo < 2) continue;
      pairs.clear();
      for (std::uint64_t p = lo; p < hi; ++p) {
        const CsrEdge entry = edges.get(p);
        pairs.emplace_back(endpoints[entry.edge].conn_type, entry);
      }
      std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::uint64_t p = lo; p < hi; ++p) edges.set(p, pairs[p - lo].second);
    }
  });
  if (debug) fmt::print(stderr, "    CSR step 3b/4: out_edges sort by type ({:.1f}s)\n", seconds_since(step));
  return out;
}

std::expected<ConnTypeIndex, IoError> write_conn_type_index(std::span<const std::uint64_t> out_offsets,
                                                            std::span<const CsrEdge> out_edges,
                                                            std::span<const EdgeEndpoints> endpoints,
                                                            std::uint32_t node_bound, const fs::path& dir, bool debug) {
  const Clock::time_point start = Clock::now();
  const std::uint32_t nodes =
      out_offsets.empty() ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(out_offsets.size() - 1, node_bound));
  using Lists = std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>;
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
    for (auto& [t, sources] : lists) {
      auto& into = merged[t];
      into.insert(into.end(), sources.begin(), sources.end());
    }
  }
  std::vector<std::uint64_t> types;
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> sources;
  for (auto& [t, list] : merged) {
    std::sort(list.begin(), list.end());
    types.push_back(t);
    sources.insert(sources.end(), list.begin(), list.end());
    offsets.push_back(sources.size());
  }
  ConnTypeIndex index;
  auto written_types = write_array<std::uint64_t>(dir / "conn_type_index_types.bin", types);
  if (!written_types) return std::unexpected(std::move(written_types.error()));
  auto written_offsets = write_array<std::uint64_t>(dir / "conn_type_index_offsets.bin", offsets);
  if (!written_offsets) return std::unexpected(std::move(written_offsets.error()));
  auto written_sources = write_array<std::uint32_t>(dir / "conn_type_index_sources.bin", sources);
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
    const std::size_t page = mapped::page_size();
    const auto begin = reinterpret_cast<std::uintptr_t>(endpoints.data());
    const std::uintptr_t aligned = begin & ~(page - 1);
    (void)::madvise(reinterpret_cast<void*>(aligned), endpoints.size_bytes() + (begin - aligned), MADV_SEQUENTIAL);
  }
  const std::uint64_t e = endpoints.size();
  const std::uint64_t workers = std::max(1, tbb::this_task_arena::max_concurrency());
  const std::uint64_t range = std::max<std::uint64_t>(e / workers, 1048576);
  const std::uint64_t ranges = (e + range - 1) / range;
  using Counts = std::unordered_map<std::uint64_t, std::unordered_map<std::uint32_t, std::uint32_t>>;
  std::vector<Counts> per_range(ranges);
  tbb::parallel_for(std::uint64_t{0}, ranges, [&](std::uint64_t i) {
    Counts& counts = per_range[i];
    for (std::uint64_t k = i * range; k < std::min(e, (i + 1) * range); ++k) {
      const EdgeEndpoints& ends = endpoints[k];
      if (ends.live()) ++counts[ends.conn_type][ends.target];
    }
  });
  std::map<std::uint64_t, std::map<std::uint32_t, std::uint32_t>> merged;
  for (const Counts& counts : per_range) {
    for (const auto& [t, peers] : counts) {
      auto& into = merged[t];
      for (const auto& [peer, n] : peers) into[peer] += n;
    }
  }
  std::vector<std::uint64_t> types;
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> entries;
  for (const auto& [t, peers] : merged) {
    types.push_back(t);
    for (const auto& [peer, n] : peers) {
      entries.push_back(peer);
      entries.push_back(n);
    }
    offsets.push_back(entries.size() / 2);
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
