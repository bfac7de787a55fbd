#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <queue>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/storage/disk/builder.hpp"
#include "ombrel/graph/storage/disk/writer_lease.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// One CSR entry while it is sorted: 24 bytes, the layout of the chunk files.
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

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Entries per chunk for a chunk size in MiB, at most n; sizes past 64 bits are clamped.
std::uint64_t entries_for_mb(std::uint64_t mb, std::uint64_t n) {
  if (mb >= (std::uint64_t{1} << 44)) return n;
  return std::max<std::uint64_t>(1, std::min(n, mb * kMiB / sizeof(MergeSortEntry)));
}

template <class Record>
MergeSortEntry entry_of(const Record& record, std::uint32_t k, Direction direction) {
  const bool out = direction == Direction::Outgoing;
  return MergeSortEntry{out ? record.source : record.target, 0, record.conn_type, out ? record.target : record.source,
                        k};
}

bool entry_less(const MergeSortEntry& a, const MergeSortEntry& b) {
  return std::tie(a.node, a.conn_type) < std::tie(b.node, b.conn_type);
}

template <class Record>
std::vector<MergeSortEntry> sorted_chunk(std::span<const Record> input, std::size_t begin, std::size_t end,
                                         Direction direction) {
  std::vector<MergeSortEntry> entries;
  entries.reserve(end - begin);
  for (std::size_t k = begin; k < end; ++k) {
    entries.push_back(entry_of(input[k], static_cast<std::uint32_t>(k), direction));
  }
  std::sort(entries.begin(), entries.end(), entry_less);
  return entries;
}

std::expected<MmapOrVec<CsrEdge>, IoError> write_sorted(const std::vector<MergeSortEntry>& entries,
                                                        const fs::path& path) {
  auto out = MmapOrVec<CsrEdge>::mapped_zeroed(path, entries.size());
  if (!out) return out;
  for (std::size_t i = 0; i < entries.size(); ++i) out->set(i, CsrEdge{entries[i].peer, entries[i].edge});
  return out;
}

struct Labels {
  std::string single;  // the single-chunk line
  std::string chunks;  // the sort line, with {} for the chunk count
  std::string merge;
};

// The sort of both sorters: one chunk in memory, else sorted chunk files merged by a heap.
// `remove_chunks` cleans up after the merge.
template <class Record>
std::expected<MmapOrVec<CsrEdge>, IoError> external_sort(
    std::span<const Record> input, Direction direction, std::uint64_t per_chunk, const fs::path& chunk_dir,
    std::string_view chunk_prefix, const fs::path& output, const Labels& labels, bool debug, Clock::time_point start,
    const std::function<std::expected<void, IoError>(std::size_t)>& remove_chunks) {
  const std::uint64_t n = input.size();
  const std::uint64_t chunk_count = n == 0 ? 1 : (n + per_chunk - 1) / per_chunk;
  if (chunk_count <= 1) {
    auto out = write_sorted(sorted_chunk(input, 0, n, direction), output);
    if (out && debug) fmt::print(stderr, "{}: {:.1f}s\n", labels.single, seconds_since(start));
    return out;
  }
  std::vector<MmapOrVec<MergeSortEntry>> chunks;
  for (std::uint64_t c = 0; c < chunk_count; ++c) {
    const std::size_t begin = c * per_chunk;
    const std::size_t end = std::min<std::uint64_t>(n, (c + 1) * per_chunk);
    const auto entries = sorted_chunk(input, begin, end, direction);
    auto file = MmapOrVec<MergeSortEntry>::mapped_zeroed(chunk_dir / fmt::format("chunk_{}_{}.bin", chunk_prefix, c),
                                                         entries.size());
    if (!file) return std::unexpected(std::move(file.error()));
    for (std::size_t i = 0; i < entries.size(); ++i) file->set(i, entries[i]);
    chunks.push_back(std::move(*file));
  }
  if (debug) fmt::print(stderr, "{}: {:.1f}s\n", fmt::format(fmt::runtime(labels.chunks), chunk_count), seconds_since(start));
  const Clock::time_point merge_start = Clock::now();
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
  chunks.clear();
  if (auto removed = remove_chunks(chunk_count); !removed) return std::unexpected(std::move(removed.error()));
  if (debug) fmt::print(stderr, "{}: {:.1f}s\n", labels.merge, seconds_since(merge_start));
  return out;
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

bool env_flag(const char* name) { return std::getenv(name) != nullptr; }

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
  const Clock::time_point start = Clock::now();
  const std::uint64_t n = std::max<std::uint64_t>(input.size(), 1);
  std::uint64_t per_chunk;
  if (tuning.force_chunks.has_value()) {
    per_chunk = (n + *tuning.force_chunks - 1) / *tuning.force_chunks;
  } else if (tuning.chunk_mb.has_value()) {
    per_chunk = entries_for_mb(*tuning.chunk_mb, n);
  } else {
    per_chunk = std::min(n, kDefaultChunk);
  }
  const Labels labels{fmt::format("      {} single-chunk sort+write", prefix), fmt::format("      {} sort {{}} chunks", prefix),
                      fmt::format("      {} merge", prefix)};
  const std::string chunk_prefix(prefix);
  return external_sort(input, direction, per_chunk, scratch_dir, chunk_prefix,
                       output_dir / fmt::format("{}_edges.bin", prefix), labels, debug, start,
                       [&](std::size_t chunks) -> std::expected<void, IoError> {
                         for (std::size_t c = 0; c < chunks; ++c) {
                           const fs::path path = scratch_dir / fmt::format("chunk_{}_{}.bin", chunk_prefix, c);
                           if (auto ok = remove_scratch_file(path); !ok) return ok;
                         }
                         return {};
                       });
}

}  // namespace ombrel::graph::storage::disk
