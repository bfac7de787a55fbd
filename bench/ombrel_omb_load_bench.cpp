// Loading a portable graph file shaped like the music graph of a 20,000-track library, beside
// the floor: zstd decompression of the same stored sections, measured in the same run. Also
// the metadata-only load estimate against the resident memory the load really grew by; the
// open of a 100,000-track library in a fresh process, its time against decompressing its
// sections and its peak memory against the memory it holds once open; and the load of a
// file whose relationship slots are nearly all vacant, at two sizes. Last, the open of the
// 100,000-track library the query benchmarks run on, in a fresh process, against decompressing
// every section of its file on all cores, and beside the open of a library half its size, in
// time and in peak memory.
// limit omb_open_memory_growth_2x <= 2.4
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ombrel/graph/io/load_estimate.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/core/parallel/query_pool.hpp"
#include "support/best_of.hpp"
#include "support/keyed_music_library.hpp"
#include "support/music_graph.hpp"
#include "support/scale.hpp"

namespace {

using namespace ombrel::graph;

constexpr int kRounds = 7;

// Thread CPU time, so that other load on the machine does not bend the ratio.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A saved music graph in a private folder, removed at the end.
struct SavedGraph {
  std::filesystem::path dir;
  std::filesystem::path file;
  std::vector<std::uint8_t> bytes;
  io::FileMetadata metadata;

  explicit SavedGraph(bench_support::MusicShape shape = {}) : SavedGraph(bench_support::build_music_graph(shape), "music") {}
  // `graph` saved as `name`.omb in a folder of its own.
  SavedGraph(std::shared_ptr<dir_graph::DirGraph> graph, const std::string& name)
      : dir(std::filesystem::temp_directory_path() / fmt::format("ombrel_omb_load_bench_{}_{}", name, ::getpid())),
        file(dir / (name + ".omb")) {
    std::filesystem::create_directories(dir);
    if (!io::save_graph_with(graph, file)) std::abort();
    graph.reset();
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    const auto header = *io::read_container_header(bytes, "v6");
    metadata = *io::decode_metadata_json(header.metadata, "v6");
  }
  ~SavedGraph() { std::filesystem::remove_all(dir); }

  // Decompresses every section the load decompresses, as the floor.
  void decompress_sections() const {
    const auto header = *io::read_container_header(bytes, "v6");
    io::SectionCursor cursor(bytes, io::kHeaderSize + header.metadata_len, metadata.section_digests);
    benchmark::DoNotOptimize(io::zstd_decompress(*cursor.take(metadata.topology_compressed_size, "topology")));
    for (const auto& section : metadata.column_sections) {
      benchmark::DoNotOptimize(io::zstd_decompress(*cursor.take(section.compressed_size, "columns:" + section.type_name)));
    }
  }

  // Every section of the file, in file order as its head lists them, checked against its
  // digest, then all of them decompressed at once on the query pool's threads.
  void decompress_sections_in_parallel() const {
    const auto header = *io::read_container_header(bytes, "v6");
    io::SectionCursor cursor(bytes, io::kHeaderSize + header.metadata_len, metadata.section_digests);
    std::vector<io::SectionBytes> stored;
    stored.push_back(*cursor.take(metadata.topology_compressed_size, "topology"));
    for (const auto& section : metadata.column_sections) {
      stored.push_back(*cursor.take(section.compressed_size, "columns:" + section.type_name));
    }
    const std::pair<const char*, std::uint64_t> optional[] = {
        {"embeddings", metadata.embeddings_compressed_size},
        {"timeseries", metadata.timeseries_compressed_size},
        {"secondary_labels", metadata.secondary_labels_compressed_size},
        {"vector_index", metadata.vector_index_compressed_size},
        {"text_index", metadata.text_index_compressed_size}};
    for (const auto& [name, size] : optional) {
      if (size != 0) stored.push_back(*cursor.take(size, name));
    }
    ombrel::graph::core::parallel::pool()->for_each_chunk(
        stored.size(), [&](std::size_t i) { benchmark::DoNotOptimize(io::zstd_decompress(stored[i])); });
  }
};

// "VmRSS" or "VmHWM" of this process, in bytes.
std::uint64_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

void bench_omb_load(benchmark::State& state) {
  const SavedGraph saved;
  double load_seconds = 0, floor_seconds = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double start = cpu_seconds();
      auto loaded = io::load_file_with(saved.file, {});
      load_seconds += cpu_seconds() - start;
      if (!loaded) state.SkipWithError(loaded.error().message().c_str());
      loaded->reset();
      start = cpu_seconds();
      saved.decompress_sections();
      floor_seconds += cpu_seconds() - start;
    }
  }
  const double rounds = kRounds * static_cast<double>(state.iterations());
  state.counters["file_mb"] = static_cast<double>(saved.bytes.size()) / 1e6;
  state.counters["load_ms"] = load_seconds * 1e3 / rounds;
  state.counters["zstd_ms"] = floor_seconds * 1e3 / rounds;
  state.counters["FIGURE_omb_load_vs_zstd"] = load_seconds / floor_seconds;
}
BENCHMARK(bench_omb_load)->Unit(benchmark::kMillisecond)->Iterations(1);

// The peak resident growth of one load: the peak mark is reset first (clear_refs 5), so the
// high-water mark after the load is this load's own peak.
void bench_load_estimate(benchmark::State& state) {
  const SavedGraph saved;
  const std::uint64_t estimate = io::estimate_from_metadata(saved.metadata).peak(false);
  std::uint64_t growth = 0;
  for (auto _ : state) {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_bytes("VmRSS");
    auto loaded = io::load_file_with(saved.file, {});
    if (!loaded) state.SkipWithError(loaded.error().message().c_str());
    growth = status_bytes("VmHWM") - before;
    loaded->reset();
  }
  state.counters["estimate_mb"] = static_cast<double>(estimate) / 1e6;
  state.counters["peak_growth_mb"] = static_cast<double>(growth) / 1e6;
  state.counters["FIGURE_load_estimate_vs_peak"] = static_cast<double>(estimate) / static_cast<double>(growth);
}
BENCHMARK(bench_load_estimate)->Unit(benchmark::kMillisecond)->Iterations(1);

// What one open in a fresh process cost: its wall time, and the memory it held at its peak
// and once done, both above what the process held before; once done also after the heap has
// given back what it keeps of freed blocks, which is what the graph itself holds. The peak is
// the process's high-water mark, so it counts the heap's retained blocks where they raised it.
struct OpenCost {
  double seconds = -1;
  double peak_mb = -1;
  double resident_mb = -1;
  double trimmed_mb = -1;
};

// The open of `file` in this process, which has loaded nothing before it.
OpenCost open_here(const std::filesystem::path& file) {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = static_cast<double>(status_bytes("VmRSS"));
  OpenCost cost;
  std::optional<decltype(io::load_file_with(file, {}))> loaded;
  cost.seconds = bench_support::seconds_of([&] { loaded.emplace(io::load_file_with(file, {})); });
  if (*loaded) {
    cost.peak_mb = (static_cast<double>(status_bytes("VmHWM")) - before) / 1048576.0;
    cost.resident_mb = (static_cast<double>(status_bytes("VmRSS")) - before) / 1048576.0;
    ::malloc_trim(0);
    cost.trimmed_mb = (static_cast<double>(status_bytes("VmRSS")) - before) / 1048576.0;
  }
  return cost;
}

// The child that open_in_child starts: this benchmark program run again with the file to
// open in kOpenChildFile, which registers one benchmark that opens it, writes what it cost to
// descriptor 3 and ends the process.
constexpr const char* kOpenChildFile = "OMBREL_OMB_LOAD_BENCH_OPEN";
constexpr int kOpenChildOut = 3;
[[maybe_unused]] const bool kIsOpenChild = [] {
  if (std::getenv(kOpenChildFile) == nullptr) return false;
  benchmark::RegisterBenchmark("omb_open_child", [](benchmark::State&) {
    const OpenCost cost = open_here(std::getenv(kOpenChildFile));
    [[maybe_unused]] auto written = write(kOpenChildOut, &cost, sizeof cost);
    _exit(0);
  });
  return true;
}();

// The open in a fresh process: a fork would share this process's state, its query pool
// among it, whose threads a forked child does not have.
OpenCost open_in_child(const std::filesystem::path& file) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    if (dup2(fds[1], kOpenChildOut) < 0 || setenv(kOpenChildFile, file.c_str(), 1) != 0) _exit(1);
    execl("/proc/self/exe", "open-child", "--benchmark_filter=^omb_open_child$", nullptr);
    _exit(1);
  }
  close(fds[1]);
  OpenCost cost;
  if (child > 0 && read(fds[0], &cost, sizeof cost) != sizeof cost) cost = {};
  if (child > 0) waitpid(child, nullptr, 0);
  close(fds[0]);
  return cost;
}

void bench_omb_open_vs_decompress(benchmark::State& state) {
  const SavedGraph saved(bench_support::kLargeLibrary);
  double open_seconds = 1e9, floor_seconds = 1e9;
  OpenCost best;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      const OpenCost cost = open_in_child(saved.file);
      if (cost.peak_mb < 0) state.SkipWithError("the open failed");
      if (cost.seconds < open_seconds) best = cost;
      open_seconds = std::min(open_seconds, cost.seconds);
      floor_seconds = std::min(floor_seconds, bench_support::seconds_of([&] { saved.decompress_sections(); }));
    }
  }
  state.counters["file_mb"] = static_cast<double>(saved.bytes.size()) / 1048576.0;
  state.counters["open_ms"] = open_seconds * 1e3;
  state.counters["zstd_ms"] = floor_seconds * 1e3;
  state.counters["open_peak_mb"] = best.peak_mb;
  state.counters["open_resident_mb"] = best.resident_mb;
  state.counters["open_trimmed_mb"] = best.trimmed_mb;
  state.counters["FIGURE_omb_open_vs_decompress"] = open_seconds / floor_seconds;
  // Against what the graph holds: the resident memory once open would also count the heap's
  // retained blocks, which would hide the peak they make.
  state.counters["FIGURE_omb_open_peak_vs_resident"] = best.peak_mb / best.trimmed_mb;
}
BENCHMARK(bench_omb_open_vs_decompress)->Unit(benchmark::kMillisecond)->Iterations(1);

// A saved graph of two nodes and `slots` relationship slots of which only the last is live.
std::filesystem::path save_vacant_relationships(const std::filesystem::path& dir, std::uint32_t slots) {
  using ombrel::datatypes::Value;
  auto shared = std::make_shared<dir_graph::DirGraph>();
  dir_graph::DirGraph& graph = *shared;
  const auto a = bench_support::add_music_node(graph, "Track", Value::int64(1), Value::string("a"), {});
  const auto b = bench_support::add_music_node(graph, "Track", Value::int64(2), Value::string("b"), {});
  const auto type = *graph.interner.get_or_intern("NEXT");
  std::vector<std::uint32_t> edges;
  for (std::uint32_t k = 0; k < slots; ++k) edges.push_back(*graph.backend.add_edge(a, b, storage::EdgeData{type, {}}));
  edges.pop_back();
  // Newest first: each is then the head of both chains.
  for (auto edge = edges.rbegin(); edge != edges.rend(); ++edge) (void)graph.backend.remove_edge(*edge);
  const auto file = dir / ("vacant_" + std::to_string(slots) + ".omb");
  if (!io::save_graph_with(shared, file)) std::abort();
  return file;
}

void bench_omb_load_vacant(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("ombrel_vacant_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto small = save_vacant_relationships(dir, bench_support::scaled(40'000, 400));
  const auto large = save_vacant_relationships(dir, bench_support::scaled(80'000, 800));
  const auto load = [&](const std::filesystem::path& file) {
    auto loaded = io::load_file_with(file, {});
    if (!loaded) state.SkipWithError(loaded.error().message().c_str());
  };
  double large_seconds = 0, small_seconds = 0;
  for (auto _ : state) {
    std::tie(large_seconds, small_seconds) =
        bench_support::best_seconds(7, [&] { load(large); }, [&] { load(small); });
  }
  std::filesystem::remove_all(dir);
  state.counters["load_40k_ms"] = small_seconds * 1e3;
  state.counters["load_80k_ms"] = large_seconds * 1e3;
  state.counters["FIGURE_omb_load_vacant_80k_vs_40k"] = large_seconds / small_seconds;
}
BENCHMARK(bench_omb_load_vacant)->Unit(benchmark::kMillisecond)->Iterations(1);

// The music library of the query benchmarks: `tracks` tracks with their genres, keys, albums
// and artists, and 18 SIMILAR_TO relationships a track.
std::shared_ptr<dir_graph::DirGraph> keyed_library(std::int64_t tracks) {
  auto graph = bench_support::keyed_music::build(tracks, 18);
  bench_support::keyed_music::add_albums(*graph, tracks);
  return graph;
}

// The open of the 100,000-track library (about 2.2 million relationships) in a fresh process,
// against the floor of decompressing every section of its file at once on all cores; and its
// open against that of the 50,000-track library, which should take about half the time and
// reach about half the peak memory.
void bench_omb_open_100k(benchmark::State& state) {
  const SavedGraph large(keyed_library(bench_support::scaled(100'000, 1'000)), "keyed_100k");
  const SavedGraph half(keyed_library(bench_support::scaled(50'000, 500)), "keyed_50k");
  double large_peak_mb = 1e9, half_peak_mb = 1e9;
  const auto open = [&](const SavedGraph& saved, double& least_peak_mb) {
    const OpenCost cost = open_in_child(saved.file);
    if (cost.peak_mb < 0) state.SkipWithError("the open failed");
    least_peak_mb = std::min(least_peak_mb, cost.peak_mb);
    return cost.seconds;
  };
  double open_seconds = 1e9, floor_seconds = 1e9, half_seconds = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      open_seconds = std::min(open_seconds, open(large, large_peak_mb));
      floor_seconds =
          std::min(floor_seconds, bench_support::seconds_of([&] { large.decompress_sections_in_parallel(); }));
      half_seconds = std::min(half_seconds, open(half, half_peak_mb));
    }
  }
  state.counters["open_peak_mb"] = large_peak_mb;
  state.counters["open_50k_peak_mb"] = half_peak_mb;
  state.counters["FIGURE_omb_open_memory_growth_2x"] = large_peak_mb / half_peak_mb;
  state.counters["file_mb"] = static_cast<double>(large.bytes.size()) / 1048576.0;
  state.counters["sections"] = static_cast<double>(large.metadata.column_sections.size() + 1);
  state.counters["open_ms"] = open_seconds * 1e3;
  state.counters["parallel_zstd_ms"] = floor_seconds * 1e3;
  state.counters["open_50k_ms"] = half_seconds * 1e3;
  state.counters["FIGURE_omb_open_100k_vs_parallel_decompress"] = open_seconds / floor_seconds;
  state.counters["FIGURE_omb_open_growth_2x"] = open_seconds / half_seconds;
}
BENCHMARK(bench_omb_open_100k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
