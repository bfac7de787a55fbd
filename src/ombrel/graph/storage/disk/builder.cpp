/*
 * Builds two per-type lookup tables from a graph's edges: the nodes with out-edges of a connection
 * type, and the targets with their edge counts. The scanning overloads read the edge arrays on the
 * TBB pool and gather a TypeArrays, which they hand to the second overload of the same name to
 * write three files and map them back. Callers that already hold a TypeArrays enter at that second
 * step. Offsets have one element more than types, so list i spans offsets[i] to offsets[i + 1].
 */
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
#include "ombrel/graph/storage/detail/seconds_since.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using detail::seconds_since;

constexpr std::uint64_t kNoKey = ~std::uint64_t{0};
// Edge slots per histogram task: each streams a large contiguous part of the endpoint file.
constexpr std::size_t kHistogramRange = 1048576;
// Histograms whose peers are below this bound are counted in dense per-type arrays.
constexpr std::uint64_t kDenseHistogramPeers = std::uint64_t{1} << 26;
// A whole file written in one go and mapped again; an empty array stays in memory.
template <class T>
std::expected<MmapOrVec<T>, IoError> write_whole(const fs::path& path, const std::vector<T>& values) {
  const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(values.data()),
                                                   values.size() * sizeof(T));
  if (auto ok = mapped::write_private_file(path, bytes); !ok) return std::unexpected(std::move(ok.error()));
  // mmap rejects a length of zero, hence the in-memory value for an empty array, which has still
  // been through the write above.
  return values.empty() ? MmapOrVec<T>() : MmapOrVec<T>::load_mapped(path, values.size());
}

struct TypeFiles {
  MmapOrVec<std::uint64_t> types;
  MmapOrVec<std::uint64_t> offsets;
  MmapOrVec<std::uint32_t> values;
};

// The three files of an index or histogram, named "{stem}_types.bin", "{stem}_offsets.bin"
// and "{stem}_{values}.bin", written in this order.
std::expected<TypeFiles, IoError> write_type_files(const fs::path& dir, std::string_view stem,
                                                   std::string_view values, const TypeArrays& arrays) {
  // A failure returns at once and leaves the files written before it in place, so after an error
  // the three on disk may not belong together.
  auto types = write_whole(dir / fmt::format("{}_types.bin", stem), arrays.types);
  if (!types) return std::unexpected(std::move(types.error()));
  auto offsets = write_whole(dir / fmt::format("{}_offsets.bin", stem), arrays.offsets);
  if (!offsets) return std::unexpected(std::move(offsets.error()));
  auto written = write_whole(dir / fmt::format("{}_{}.bin", stem, values), arrays.values);
  if (!written) return std::unexpected(std::move(written.error()));
  return TypeFiles{std::move(*types), std::move(*offsets), std::move(*written)};
}

}  // namespace

// Walks the out-runs node by node and notes a node under a type where that type begins in its run.
// Because runs are sorted by type, a node is listed once per type; in an unsorted run a type that
// comes back would list it again.
std::expected<ConnTypeIndex, IoError> write_conn_type_index(std::span<const std::uint64_t> out_offsets,
                                                            std::span<const CsrEdge> out_edges,
                                                            std::span<const EdgeEndpoints> endpoints,
                                                            std::uint32_t node_bound, const fs::path& dir, bool debug) {
  const Clock::time_point start = Clock::now();
  // The empty test keeps size() - 1 from wrapping around. Otherwise n + 1 offsets describe n
  // nodes, and node_bound can lower that number.
  const std::uint32_t nodes =
      out_offsets.empty() ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(out_offsets.size() - 1, node_bound));
  using Lists = TypeMap<std::vector<std::uint32_t>>;
  tbb::enumerable_thread_specific<Lists> per_task;
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, nodes), [&](const tbb::blocked_range<std::uint32_t>& r) {
    Lists& lists = per_task.local();
    for (std::uint32_t v = r.begin(); v != r.end(); ++v) {
      // Both ends are clamped to the edge array: with 10 edges and offsets 8 and 12 the walk
      // covers 8 and 9, and a start past the end gives an empty run.
      const std::uint64_t hi = std::min<std::uint64_t>(out_offsets[v + 1], out_edges.size());
      // Optional because 0 is a possible type: an empty value differs from it, so a run that opens
      // with type 0 is still noted.
      std::optional<std::uint64_t> previous;
      for (std::uint64_t p = std::min(out_offsets[v], hi); p < hi; ++p) {
        const CsrEdge entry = out_edges[p];
        // Holes and edge indices beyond the endpoint array leave previous untouched, so a hole
        // between two edges of one type does not list the node again.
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
  // The pool assigns node ranges to threads in no fixed order, so the joined lists need sorting;
  // each task touches one list.
  tbb::parallel_for(std::size_t{0}, lists.size(), [&](std::size_t i) { std::sort(lists[i]->begin(), lists[i]->end()); });
  TypeArrays arrays;
  // Type 5 with sources 1, 3 and type 9 with source 3 give values 1, 3, 3 and offsets 0, 2, 3; the
  // leading 0 is the default of TypeArrays.
  for (auto& [t, list] : merged) {
    arrays.types.push_back(t);
    arrays.values.insert(arrays.values.end(), list.begin(), list.end());
    arrays.offsets.push_back(arrays.values.size());
  }
  auto index = write_conn_type_index(arrays, dir);
  if (index && debug) {
    fmt::print(stderr, "    Built conn-type inverted index: {} types, {} source entries ({:.1f}s)\n",
               arrays.types.size(), arrays.values.size(), seconds_since(start));
  }
  return index;
}

// Writes the arrays as given, without sorting or checking them, so types and the sources within a
// type must already ascend.
std::expected<ConnTypeIndex, IoError> write_conn_type_index(const TypeArrays& index, const fs::path& dir) {
  auto files = write_type_files(dir, "conn_type_index", "sources", index);
  if (!files) return std::unexpected(std::move(files.error()));
  return ConnTypeIndex{std::move(files->types), std::move(files->offsets), std::move(files->values)};
}

// A first pass finds the live types and the highest target, which picks the counting method: dense
// counters while the peers are few enough, sorted keys beyond that. Both give the same arrays,
// with types and peers ascending and peers without edges left out.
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
    // Widened before the addition, since a target of 0xFFFFFFFF plus 1 would wrap to 0 in 32 bits.
    peers = std::max<std::uint64_t>(peers, std::uint64_t{local.max_target} + 1);
  }
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  const auto rank_of = [&types](std::uint64_t type) {
    return static_cast<std::uint64_t>(std::lower_bound(types.begin(), types.end(), type) - types.begin());
  };
  TypeArrays arrays;
  arrays.types = types;
  std::vector<std::uint64_t>& offsets = arrays.offsets;
  std::vector<std::uint32_t>& entries = arrays.values;
  if (peers <= kDenseHistogramPeers) {
    // The targets are bucketed by type in one streaming pass; each type's bucket is then
    // counted in a dense array of one counter per peer, which stays in cache.
    // Bucketing is a counting sort on the pool: per range of slots and type a count, then
    // every range writes its targets into its own part of each type's bucket.
    const std::size_t ranges = (endpoints.size() + kHistogramRange - 1) / kHistogramRange;
    // With 2,500,000 slots there are 3 ranges, the last from 2,097,152 to 2,500,000. Both passes
    // below must cut the slots alike, as the counts of a range reserve the room it later fills.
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
    // Turns the counts into start positions. If range 0 counted 3 and 1 edges of two types and
    // range 1 counted 2 and 4, at becomes 0, 5 for range 0 and 3, 6 for range 1, and bucket_start
    // is 0, 5, 10. The parts do not overlap, so the writes below need no lock.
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
      // Reset per type, as one thread may count several types in the same vector. At the dense
      // bound of 67,108,864 peers it takes 256 MiB per thread.
      counts.assign(peers, 0);
      for (std::uint64_t i = bucket_start[t]; i < bucket_start[t + 1]; ++i) ++counts[targets[i]];
      for (std::uint64_t peer = 0; peer < peers; ++peer) {
        if (counts[peer] == 0) continue;
        pairs[t].push_back(static_cast<std::uint32_t>(peer));
        pairs[t].push_back(counts[peer]);
      }
    });
    // Joined in rank order, which is type order. Offsets count pairs and not u32 values, hence the
    // division by 2.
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
      // The cast keeps the low half of the key, the target. Two equal keys of 0x100000007 become
      // the pair (7, 2), and offsets[2], the end of rank 1, moves past it.
      entries.push_back(static_cast<std::uint32_t>(keys[i]));
      entries.push_back(static_cast<std::uint32_t>(j - i));
      offsets[(keys[i] >> 32) + 1] = entries.size() / 2;
      i = j;
    }
    for (std::size_t t = 1; t < offsets.size(); ++t) offsets[t] = std::max(offsets[t], offsets[t - 1]);
  }
  auto histogram = write_peer_count_histogram(arrays, dir);
  if (histogram && debug) {
    fmt::print(stderr, "    Built peer-count histogram: {} types, {} (peer, count) pairs ({:.1f}s)\n", types.size(),
               entries.size() / 2, seconds_since(start));
  }
  return histogram;
}

// Expects two u32 values per pair but offsets counted in pairs, and writes both unchecked.
std::expected<PeerCountHistogram, IoError> write_peer_count_histogram(const TypeArrays& histogram,
                                                                      const fs::path& dir) {
  auto files = write_type_files(dir, "peer_count", "entries", histogram);
  if (!files) return std::unexpected(std::move(files.error()));
  return PeerCountHistogram{std::move(files->types), std::move(files->offsets), std::move(files->values)};
}

}  // namespace ombrel::graph::storage::disk
