// Loading a portable graph file shaped like the music graph of a 20,000-track library, beside
// the floor: zstd decompression of the same stored sections, measured in the same run. Also
// the metadata-only load estimate against the resident memory the load really grew by.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ombrel/graph/io/load_estimate.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "support/music_graph.hpp"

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
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ombrel_omb_load_bench_" + std::to_string(::getpid()));
  std::filesystem::path file = dir / "music.omb";
  std::vector<std::uint8_t> bytes;
  io::FileMetadata metadata;

  SavedGraph() {
    std::filesystem::create_directories(dir);
    {
      auto graph = bench_support::build_music_graph();
      if (!io::save_graph_with(graph, file)) std::abort();
    }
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

}  // namespace
