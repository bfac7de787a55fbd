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
#include "ombrel/graph/storage/disk/directory.hpp"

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

MergeSortEntry entry_of(const PendingEdge& record, std::uint32_t k, Direction direction) {
  const bool out = direction == Direction::Outgoing;
  return MergeSortEntry{out ? record.source : record.target, 0, record.conn_type, out ? record.target : record.source,
                        k};
}

bool entry_less(const MergeSortEntry& a, const MergeSortEntry& b) {
  return std::tie(a.node, a.conn_type) < std::tie(b.node, b.conn_type);
}

std::vector<MergeSortEntry> sorted_chunk(std::span<const PendingEdge> input, std::size_t begin, std::size_t end,
                                         Direction direction) {
  std::vector<MergeSortEntry> entries;
  entries.reserve(end - begin);
  for (std::size_t k = begin; k < end; ++k) {
    entries.push_back(entry_of(input[k], static_cast<std::uint32_t>(k), direction));
  }
  std::sort(entries.begin(), entries.end(), entry_less);
  return entries;
}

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
  const fs::path output = output_dir / fmt::format("{}_edges.bin", prefix);
  const std::uint64_t chunk_count = (n + per_chunk - 1) / per_chunk;
  if (chunk_count == 1) {
    const auto entries = sorted_chunk(input, 0, input.size(), direction);
    auto out = MmapOrVec<CsrEdge>::mapped_zeroed(output, entries.size());
    if (!out) return out;
    for (std::size_t i = 0; i < entries.size(); ++i) out->set(i, CsrEdge{entries[i].peer, entries[i].edge});
    if (debug) fmt::print(stderr, "      {} single-chunk sort+write: {:.1f}s\n", prefix, seconds_since(start));
    return out;
  }
  const auto chunk_path = [&](std::uint64_t c) { return scratch_dir / fmt::format("chunk_{}_{}.bin", prefix, c); };
  std::vector<MmapOrVec<MergeSortEntry>> chunks;
  for (std::uint64_t c = 0; c < chunk_count; ++c) {
    const auto entries =
        sorted_chunk(input, c * per_chunk, std::min<std::uint64_t>(input.size(), (c + 1) * per_chunk), direction);
    auto file = MmapOrVec<MergeSortEntry>::mapped_zeroed(chunk_path(c), entries.size());
    if (!file) return std::unexpected(std::move(file.error()));
    for (std::size_t i = 0; i < entries.size(); ++i) file->set(i, entries[i]);
    chunks.push_back(std::move(*file));
  }
  if (debug) fmt::print(stderr, "      {} sort {} chunks: {:.1f}s\n", prefix, chunk_count, seconds_since(start));
  const Clock::time_point merge_start = Clock::now();
  auto out = merge_chunks(chunks, input.size(), output);
  if (!out) return out;
  chunks.clear();
  for (std::uint64_t c = 0; c < chunk_count; ++c) {
    if (auto ok = remove_scratch_file(chunk_path(c)); !ok) return std::unexpected(std::move(ok.error()));
  }
  if (debug) fmt::print(stderr, "      {} merge: {:.1f}s\n", prefix, seconds_since(merge_start));
  return out;
}

}  // namespace ombrel::graph::storage::disk
