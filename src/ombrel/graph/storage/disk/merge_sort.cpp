#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "ombrel/datatypes/codec/utf8.hpp"
#include "ombrel/graph/storage/disk/builder.hpp"
#include "ombrel/graph/storage/disk/directory.hpp"
#include "ombrel/graph/storage/detail/seconds_since.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// One CSR entry of a chunk file: 24 bytes.
struct MergeSortEntry {
  std::uint32_t node;
  std::uint32_t reserved;
  std::uint64_t conn_type;
  std::uint32_t peer;
  std::uint32_t edge;
};
static_assert(sizeof(MergeSortEntry) == 24);

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kDefaultChunk = 536870912;
constexpr std::uint64_t kDefaultInChunk = 223696213;
// Bits of a node number placed per pass of the radix sort: 2,048 buckets, whose write
// fronts stay in the core's cache.
constexpr unsigned kRadixBits = 11;

using detail::seconds_since;

// Entries per chunk for a chunk size in MiB, at most n; sizes past 64 bits are clamped.
std::uint64_t entries_for_mb(std::uint64_t mb, std::uint64_t n) {
  if (mb >= (std::uint64_t{1} << 44)) return n;
  return std::max<std::uint64_t>(1, std::min(n, mb * kMiB / sizeof(MergeSortEntry)));
}

// One entry while a chunk is sorted in memory: the node of its run, the other end, the edge.
struct RunEntry {
  std::uint32_t node;
  std::uint32_t peer;
  std::uint32_t edge;
};

// Per block of a parallel pass, one count per bucket, then the block's first write position
// in each bucket.
using BlockCounts = std::vector<std::vector<std::uint64_t>>;

// Turns the counts into write positions: buckets in order, and within a bucket the blocks in
// order, so that a scatter of the blocks keeps the order of equal keys.
void count_to_positions(BlockCounts& at, std::size_t buckets) {
  std::uint64_t sum = 0;
  for (std::size_t k = 0; k < buckets; ++k) {
    for (std::vector<std::uint64_t>& counts : at) sum += std::exchange(counts[k], sum);
  }
}

// The connection types of a chunk ranked, each block's first write position per rank for the
// counting sort by type, and the bits of the chunk's nodes.
struct ChunkTypes {
  TypeTable ranks;
  BlockCounts at;
  std::uint32_t node_bits = 0;
};

template <class Record, class NodeOf>
ChunkTypes chunk_types(std::span<const Record> records, const EdgeBlocks& cut, NodeOf node_of) {
  std::vector<TypeMap<std::uint64_t>> seen(cut.count());
  std::vector<std::uint32_t> tops(cut.count(), 0);
  tbb::parallel_for(std::size_t{0}, cut.count(), [&](std::size_t b) {
    TypeMap<std::uint64_t> counts;
    std::uint32_t top = 0;
    const auto [lo, hi] = cut[b];
    for (std::size_t k = lo; k != hi; ++k) {
      ++counts[records[k].conn_type];
      top |= node_of(records[k]);
    }
    seen[b] = std::move(counts);
    tops[b] = top;
  });
  ChunkTypes out;
  for (TypeMap<std::uint64_t>& counts : seen) {
    counts.for_each([&](std::uint64_t type, std::uint64_t) { out.ranks.keys.push_back(type); });
  }
  std::sort(out.ranks.keys.begin(), out.ranks.keys.end());
  out.ranks.keys.erase(std::unique(out.ranks.keys.begin(), out.ranks.keys.end()), out.ranks.keys.end());
  out.at.assign(cut.count(), std::vector<std::uint64_t>(out.ranks.keys.size(), 0));
  for (std::size_t b = 0; b < cut.count(); ++b) {
    seen[b].for_each([&](std::uint64_t type, std::uint64_t count) { out.at[b][out.ranks.rank(type)] = count; });
  }
  count_to_positions(out.at, out.ranks.keys.size());
  std::uint32_t top = 0;
  for (const std::uint32_t t : tops) top |= t;
  out.node_bits = static_cast<unsigned>(std::bit_width(top));
  return out;
}

// One stable pass of the radix sort by node over `from`: the digit of `width` bits at `shift`
// gives each entry's bucket, and `place` receives the entry with its sorted position.
template <class Place>
void node_pass(const RunEntry* from, const EdgeBlocks& cut, unsigned shift, unsigned width, Place place) {
  const std::uint32_t mask = (std::uint32_t{1} << width) - 1;
  BlockCounts at(cut.count(), std::vector<std::uint64_t>(std::size_t{1} << width, 0));
  tbb::parallel_for(std::size_t{0}, cut.count(), [&](std::size_t b) {
    std::vector<std::uint64_t>& counts = at[b];
    const auto [lo, hi] = cut[b];
    for (std::size_t i = lo; i != hi; ++i) ++counts[(from[i].node >> shift) & mask];
  });
  count_to_positions(at, std::size_t{1} << width);
  tbb::parallel_for(std::size_t{0}, cut.count(), [&](std::size_t b) {
    std::vector<std::uint64_t>& cursor = at[b];
    const auto [lo, hi] = cut[b];
    for (std::size_t i = lo; i != hi; ++i) place(cursor[(from[i].node >> shift) & mask]++, from[i]);
  });
}

// Sorts the entries of input records [begin, end) for one direction by (node, type), and by
// input position among equal keys, handing each to `emit` with its position in the sorted
// chunk: a counting sort by type, then a radix sort by node whose last pass emits. Each pass
// counts and scatters blocks of records in parallel on the pool; a block writes its entries of
// a bucket after those of the blocks before it, so every pass keeps the order of equal keys and
// every sort of the same records gives the same order. `emit` is called from several threads,
// with distinct positions.
template <class Record, class Emit>
void sort_chunk(std::span<const Record> input, std::size_t begin, std::size_t end, Direction direction, Emit emit) {
  const bool out = direction == Direction::Outgoing;
  const auto node_of = [out](const Record& r) { return out ? r.source : r.target; };
  const std::span<const Record> records = input.subspan(begin, end - begin);
  const EdgeBlocks cut(records.size());
  ChunkTypes types = chunk_types(records, cut, node_of);

  // The node's bits in passes of at most kRadixBits. The buffers are left unset: every pass
  // writes each of their entries before it is read.
  const unsigned passes = (types.node_bits + kRadixBits - 1) / kRadixBits;
  const unsigned width = passes == 0 ? 0 : (types.node_bits + passes - 1) / passes;
  auto sorted = std::make_unique_for_overwrite<RunEntry[]>(passes == 0 ? 0 : records.size());
  auto spare = std::make_unique_for_overwrite<RunEntry[]>(passes > 1 ? records.size() : 0);
  tbb::parallel_for(std::size_t{0}, cut.count(), [&](std::size_t b) {
    std::vector<std::uint64_t>& cursor = types.at[b];
    const auto [lo, hi] = cut[b];
    for (std::size_t k = lo; k != hi; ++k) {
      const Record& r = records[k];
      const RunEntry entry{node_of(r), out ? r.target : r.source, static_cast<std::uint32_t>(begin + k)};
      const std::uint64_t position = cursor[types.ranks.rank(r.conn_type)]++;
      if (passes == 0) {
        emit(position, entry);
      } else {
        sorted[position] = entry;
      }
    }
  });
  for (unsigned p = 0; p + 1 < passes; ++p) {
    node_pass(sorted.get(), cut, p * width, width, [&](std::uint64_t i, const RunEntry& e) { spare[i] = e; });
    sorted.swap(spare);
  }
  if (passes > 0) node_pass(sorted.get(), cut, (passes - 1) * width, width, emit);
}

// Chunking and naming of one external sort.
struct SortPlan {
  std::uint64_t per_chunk;
  fs::path output;
  std::function<fs::path(std::uint64_t)> chunk_path;
  // "out" or "in" in the timing lines, and the text of the single-chunk line.
  std::string_view label;
  std::string_view single_chunk_line;
};

// The chunks' sorted files merged by a heap into the output, lower chunks first among equal keys.
std::expected<MmapOrVec<CsrEdge>, IoError> merge_chunks(const std::vector<MmapOrVec<MergeSortEntry>>& chunks,
                                                        std::uint64_t n, const fs::path& output) {
  auto out = MmapOrVec<CsrEdge>::mapped_zeroed(output, n);
  if (!out) return out;
  using Key = std::tuple<std::uint32_t, std::uint64_t, std::size_t>;
  std::priority_queue<Key, std::vector<Key>, std::greater<>> heap;
  std::vector<std::size_t> cursor(chunks.size(), 0);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    if (!chunks[c].empty()) heap.emplace(chunks[c].get(0).node, chunks[c].get(0).conn_type, c);
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::size_t c = std::get<2>(heap.top());
    heap.pop();
    const MergeSortEntry entry = chunks[c].get(cursor[c]++);
    out->set(i, CsrEdge{entry.peer, entry.edge});
    if (cursor[c] < chunks[c].len()) {
      const MergeSortEntry next = chunks[c].get(cursor[c]);
      heap.emplace(next.node, next.conn_type, c);
    }
  }
  return out;
}

struct SortedRuns {
  MmapOrVec<CsrEdge> output;
  // Chunk files written and merged; 0 when the records were sorted in memory in one go.
  std::uint64_t chunks = 0;
};

// Sorts the records for one direction into the plan's output: in memory when one chunk holds
// them all, else chunk by chunk into chunk files that a heap merges. The chunk files are
// closed on return; the caller removes them.
template <class Record>
std::expected<SortedRuns, IoError> external_sort(std::span<const Record> input, Direction direction,
                                                 const SortPlan& plan, bool debug) {
  const Clock::time_point start = Clock::now();
  const std::uint64_t n = std::max<std::uint64_t>(input.size(), 1);
  const std::uint64_t chunk_count = (n + plan.per_chunk - 1) / plan.per_chunk;
  if (chunk_count == 1) {
    auto out = MmapOrVec<CsrEdge>::mapped_zeroed(plan.output, input.size());
    if (!out) return std::unexpected(std::move(out.error()));
    sort_chunk(input, 0, input.size(), direction,
               [&](std::uint64_t i, const RunEntry& e) { out->set(i, CsrEdge{e.peer, e.edge}); });
    if (debug) fmt::print(stderr, "      {} {}: {:.1f}s\n", plan.label, plan.single_chunk_line, seconds_since(start));
    return SortedRuns{std::move(*out), 0};
  }
  std::vector<MmapOrVec<MergeSortEntry>> chunks;
  for (std::uint64_t c = 0; c < chunk_count; ++c) {
    const std::uint64_t begin = c * plan.per_chunk;
    const std::uint64_t end = std::min<std::uint64_t>(input.size(), begin + plan.per_chunk);
    auto file = MmapOrVec<MergeSortEntry>::mapped_zeroed(plan.chunk_path(c), end - begin);
    if (!file) return std::unexpected(std::move(file.error()));
    sort_chunk(input, begin, end, direction, [&](std::uint64_t i, const RunEntry& e) {
      file->set(i, MergeSortEntry{e.node, 0, input[e.edge].conn_type, e.peer, e.edge});
    });
    chunks.push_back(std::move(*file));
  }
  if (debug) fmt::print(stderr, "      {} sort {} chunks: {:.1f}s\n", plan.label, chunk_count, seconds_since(start));
  const Clock::time_point merge_start = Clock::now();
  auto out = merge_chunks(chunks, input.size(), plan.output);
  if (!out) return std::unexpected(std::move(out.error()));
  chunks.clear();
  if (debug) fmt::print(stderr, "      {} merge: {:.1f}s\n", plan.label, seconds_since(merge_start));
  return SortedRuns{std::move(*out), chunk_count};
}

}  // namespace

std::optional<std::uint64_t> env_number(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (value > (~std::uint64_t{0} - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  if (value == 0) return std::nullopt;
  return value;
}

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr &&
         datatypes::codec::is_valid_utf8(reinterpret_cast<const std::uint8_t*>(value), std::strlen(value));
}

MergeSortTuning MergeSortTuning::from_env() {
  return MergeSortTuning{env_number("OMBREL_CSR_CHUNK_MB"), env_number("OMBREL_CSR_FORCE_CHUNKS")};
}

std::expected<void, IoError> remove_scratch_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(fs_error(ec));
  return {};
}

std::expected<MmapOrVec<CsrEdge>, IoError> merge_sort_build(std::span<const PendingEdge> input, Direction direction,
                                                            const fs::path& scratch_dir, const fs::path& output_dir,
                                                            std::string_view prefix, const MergeSortTuning& tuning,
                                                            bool debug) {
  const std::uint64_t n = std::max<std::uint64_t>(input.size(), 1);
  std::uint64_t per_chunk;
  if (tuning.force_chunks.has_value()) {
    per_chunk = (n + *tuning.force_chunks - 1) / *tuning.force_chunks;
  } else if (tuning.chunk_mb.has_value()) {
    per_chunk = entries_for_mb(*tuning.chunk_mb, n);
  } else {
    per_chunk = std::min(n, kDefaultChunk);
  }
  const auto chunk_path = [&](std::uint64_t c) { return scratch_dir / fmt::format("chunk_{}_{}.bin", prefix, c); };
  const SortPlan plan{per_chunk, output_dir / fmt::format("{}_edges.bin", prefix), chunk_path, prefix,
                      "single-chunk sort+write"};
  auto sorted = external_sort(input, direction, plan, debug);
  if (!sorted) return std::unexpected(std::move(sorted.error()));
  for (std::uint64_t c = 0; c < sorted->chunks; ++c) {
    if (auto ok = remove_scratch_file(chunk_path(c)); !ok) return std::unexpected(std::move(ok.error()));
  }
  return std::move(sorted->output);
}

std::expected<MmapOrVec<CsrEdge>, IoError> build_in_edges_merge_sort(std::span<const EdgeEndpoints> endpoints,
                                                                     const fs::path& output_dir, bool debug) {
  const std::uint64_t n = std::max<std::uint64_t>(endpoints.size(), 1);
  const auto chunk_mb = env_number("OMBREL_CSR_CHUNK_MB");
  const std::uint64_t per_chunk = chunk_mb ? entries_for_mb(*chunk_mb, n) : std::min(n, kDefaultInChunk);
  const fs::path scratch = output_dir / "_in_sort";
  if (auto ok = create_dirs(scratch); !ok) return std::unexpected(std::move(ok.error()));
  const auto chunk_path = [&](std::uint64_t c) { return scratch / fmt::format("chunk_in_{}.bin", c); };
  const SortPlan plan{per_chunk, output_dir / "in_edges.bin", chunk_path, "in", "sort single-chunk"};
  auto sorted = external_sort(endpoints, Direction::Incoming, plan, debug);
  if (!sorted) return std::unexpected(std::move(sorted.error()));
  // The empty scratch directory of a single chunk stays for the caller's clean-up.
  if (sorted->chunks > 0) {
    if (auto ok = remove_tree(scratch); !ok) return std::unexpected(std::move(ok.error()));
  }
  return std::move(sorted->output);
}

}  // namespace ombrel::graph::storage::disk
