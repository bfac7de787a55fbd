// A disk graph snapshot of 1,000,000 nodes and 10,000,000 edges (OMBREL_BENCH_DISKDIR_EDGES
// sets another edge count; the node count is a tenth of it) written the way a save leaves it:
// seg_000 with type-sorted CSR arrays, its metadata and manifest.
//  - Opening it with load_from_dir, its checks included, beside its floor: opening and mapping
//    the same array files, parsing the metadata and reading the adjacency offsets once, as the
//    checks of any open must (16 MB at a million nodes); the open without the checks, and the
//    mapping alone, are reported beside it.
//  - Saving the opened graph into a generation stage and publishing it beside its floor:
//    copying the same array files into a fresh folder with an fsync of each.
// Each figure also reports the machine's one-minute load average, read in the same run.
// limit disk_open_vs_mmap <= 3
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/load_average.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/storage/disk/directory.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/disk/disk_graph_meta.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"
#include "support/scale.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ombrel::graph::storage;
using namespace ombrel::graph::storage::disk;
using Clock = std::chrono::steady_clock;

constexpr const char* kArrays[] = {"node_slots.bin", "out_offsets.bin", "out_edges.bin",
                                   "in_offsets.bin", "in_edges.bin",    "edge_endpoints.bin"};

// The value of `result`, or a stop with its error.
template <class T>
T must(std::expected<T, IoError> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s failed: %s\n", what, result.error().message().c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::uint64_t edge_total() {
  if (const char* given = std::getenv("OMBREL_BENCH_DISKDIR_EDGES")) return std::strtoull(given, nullptr, 10);
  return bench_support::scaled<std::uint64_t>(10'000'000, 100'000);
}

template <class T>
void write_records(const fs::path& path, const std::vector<T>& records) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size() * sizeof(T)));
}

// One direction's CSR of `ends` grouped by `key` (source or target), runs ordered by type.
void write_csr(const fs::path& seg, const char* stem, const std::vector<EdgeEndpoints>& ends, std::uint32_t nodes,
               bool outgoing) {
  std::vector<std::uint32_t> order(ends.size());
  for (std::uint32_t e = 0; e < order.size(); ++e) order[e] = e;
  const auto owner = [&](std::uint32_t e) { return outgoing ? ends[e].source : ends[e].target; };
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::pair{owner(a), ends[a].conn_type} < std::pair{owner(b), ends[b].conn_type};
  });
  std::vector<std::uint64_t> offsets(nodes + 1, 0);
  std::vector<CsrEdge> entries;
  entries.reserve(order.size());
  for (const std::uint32_t e : order) {
    ++offsets[owner(e) + 1];
    entries.push_back(CsrEdge{outgoing ? ends[e].target : ends[e].source, e});
  }
  for (std::uint32_t n = 0; n < nodes; ++n) offsets[n + 1] += offsets[n];
  write_records(seg / (std::string(stem) + "_offsets.bin"), offsets);
  write_records(seg / (std::string(stem) + "_edges.bin"), entries);
}

struct Snapshot {
  fs::path root;  // the graph directory with one published generation
  fs::path dir;   // the published snapshot
  ~Snapshot() { (void)remove_tree(root); }
};

const Snapshot& snapshot() {
  static const auto made = [] {
    auto out = std::make_unique<Snapshot>();
    out->root = *ombrel::graph::io::create_spill_dir("ombrel_diskdir_bench_");
    const std::uint64_t m = edge_total();
    const auto n = static_cast<std::uint32_t>(std::max<std::uint64_t>(m / 10, 1));
    auto txn = must(GenerationTxn::begin(out->root), "begin");
    const fs::path seg = txn.stage_dir / kSegmentDir;
    fs::create_directories(seg);
    std::vector<DiskNodeSlot> slots(n);
    for (std::uint32_t i = 0; i < n; ++i) slots[i] = DiskNodeSlot{InternedKey::from_name("Track").value, i, 1};
    write_records(seg / "node_slots.bin", slots);
    std::mt19937 rng(7);
    std::vector<EdgeEndpoints> ends(m);
    for (auto& e : ends) e = EdgeEndpoints{static_cast<std::uint32_t>(rng() % n), static_cast<std::uint32_t>(rng() % n),
                                           InternedKey::from_name(std::string(1, static_cast<char>('A' + rng() % 8))).value};
    write_records(seg / "edge_endpoints.bin", ends);
    write_csr(seg, "out", ends, n, true);
    write_csr(seg, "in", ends, n, false);
    const std::string meta = "{\"serde_codec_version\": 2, \"node_count\": " + std::to_string(n) +
                             ", \"node_slots_len\": " + std::to_string(n) + ", \"edge_count\": " + std::to_string(m) +
                             ", \"next_edge_idx\": " + std::to_string(m) + ", \"out_offsets_len\": " +
                             std::to_string(n + 1) + ", \"out_edges_len\": " + std::to_string(m) +
                             ", \"in_offsets_len\": " + std::to_string(n + 1) + ", \"in_edges_len\": " +
                             std::to_string(m) + ", \"edge_endpoints_len\": " + std::to_string(m) +
                             ", \"free_node_slots\": [], \"free_edge_slots\": [], \"csr_sorted_by_type\": true,"
                             " \"has_tombstones\": false, \"edge_properties_format\": 2, \"edge_properties_meta\":"
                             " {\"offsets_len\": 0, \"heap_len\": 0}, \"csr_layout_version\": 1,"
                             " \"sealed_nodes_bound\": " + std::to_string(n) + "}";
    std::ofstream(txn.stage_dir / kMetaFile) << meta;
    std::ofstream(txn.stage_dir / kSnapshotMetadataFile) << "{}";
    out->dir = must(std::move(txn).publish(), "publish");
    return out;
  }();
  return *made;
}

// The sum of the u64 records of a mapped array file: every page of it read once.
std::uint64_t sum_of(const void* base, std::size_t size) {
  const auto* records = static_cast<const std::uint64_t*>(base);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < size / sizeof(std::uint64_t); ++i) sum += records[i];
  return sum;
}

// Floor of an open: each array file opened and mapped, the metadata parsed; with `read_offsets`
// the two offset arrays are read through once as well.
double map_floor_seconds(const fs::path& dir, bool read_offsets) {
  const auto start = Clock::now();
  if (!read_disk_graph_meta(dir)) std::abort();
  for (const char* name : kArrays) {
    const fs::path path = dir / kSegmentDir / name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    benchmark::DoNotOptimize(base);
    if (read_offsets && std::string_view(name).ends_with("_offsets.bin")) benchmark::DoNotOptimize(sum_of(base, size));
    ::munmap(base, size);
    ::close(fd);
  }
  return seconds_since(start);
}

double open_seconds(const fs::path& dir, ArrayChecks checks) {
  const auto start = Clock::now();
  const DiskGraph graph = must(DiskGraph::load_from_dir(dir, checks), "open");
  benchmark::DoNotOptimize(graph.node_count());
  return seconds_since(start);
}

// The figure times the open every caller gets, its checks included: the open without them is a
// road only measurements take. Its floor reads the offsets the checks must read, so that the
// figure shows what the open costs past that read.
void bench_disk_open(benchmark::State& state) {
  const Snapshot& snap = snapshot();
  double open_total = 0;
  double floor_total = 0;
  double unchecked_total = 0;
  double map_total = 0;
  for (auto _ : state) {
    open_total += open_seconds(snap.dir, ArrayChecks::kVerify);
    floor_total += map_floor_seconds(snap.dir, true);
    unchecked_total += open_seconds(snap.dir, ArrayChecks::kSkip);
    map_total += map_floor_seconds(snap.dir, false);
  }
  const auto per_open_ms = [&](double total) { return 1000 * total / static_cast<double>(state.iterations()); };
  state.counters["open_ms"] = per_open_ms(open_total);
  state.counters["map_and_read_ms"] = per_open_ms(floor_total);
  state.counters["unchecked_open_ms"] = per_open_ms(unchecked_total);
  state.counters["map_ms"] = per_open_ms(map_total);
  state.counters["loadavg_1m"] = bench_support::load_average();
  state.counters["FIGURE_disk_open_vs_mmap"] = open_total / floor_total;
}
BENCHMARK(bench_disk_open)->Unit(benchmark::kMillisecond)->Iterations(50);

// Floor of a save: the snapshot's array files copied into `target` with an fsync of each.
double copy_floor_seconds(const fs::path& dir, const fs::path& target) {
  fs::create_directories(target);
  std::vector<char> buffer(1 << 20);
  const auto start = Clock::now();
  for (const char* name : kArrays) {
    const int in = ::open((dir / kSegmentDir / name).c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((target / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
  }
  return seconds_since(start);
}

void bench_disk_save(benchmark::State& state) {
  const Snapshot& snap = snapshot();
  DiskGraph graph = must(DiskGraph::load_from_dir(snap.dir), "open");
  const fs::path root = snap.root / "saves";
  double save_total = 0;
  double copy_total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto txn = must(GenerationTxn::begin(root), "begin");
    must(graph.save_to_dir(txn.stage_dir), "save");
    std::ofstream(txn.stage_dir / kSnapshotMetadataFile) << "{}";
    const fs::path published = must(std::move(txn).publish(), "publish");
    save_total += seconds_since(start);
    benchmark::DoNotOptimize(published.c_str());
    (void)remove_tree(root);
    copy_total += copy_floor_seconds(snap.dir, snap.root / "copy");
    (void)remove_tree(snap.root / "copy");
  }
  state.counters["save_ms"] = 1000 * save_total / static_cast<double>(state.iterations());
  state.counters["copy_ms"] = 1000 * copy_total / static_cast<double>(state.iterations());
  state.counters["loadavg_1m"] = bench_support::load_average();
  state.counters["FIGURE_disk_save_vs_copy"] = save_total / copy_total;
}
BENCHMARK(bench_disk_save)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
