// Saving a portable graph file shaped like the music graph of a 20,000-track library (20,000
// Track nodes with 88 columns, the small node kinds, 300,000 relationships) beside the floor:
// zstd level-1 compression of the same section payloads, measured in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/columnar_rebuild.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/io/topology_codec.hpp"
#include "ombrel/graph/storage/column_store/packed_columns.hpp"
#include "ombrel/graph/storage/interner_slots.hpp"
#include "support/music_graph.hpp"

namespace {

using ombrel::datatypes::Value;
using namespace ombrel::graph;
using dir_graph::DirGraph;

// Saves and compressions per benchmark iteration; the millisecond counters divide by it again.
constexpr int kRounds = 5;

// The uncompressed section payloads the writer compresses: topology, then one packed store per type.
std::vector<std::vector<std::uint8_t>> section_payloads(const DirGraph& graph) {
  std::vector<std::vector<std::uint8_t>> payloads;
  // Works only for a graph held in memory: std::get throws if the innermost backend stores another
  // kind.
  const auto& memory = std::get<std::shared_ptr<storage::MemoryGraph>>(graph.backend.innermost().storage());
  {
    // Both scope objects must be alive while encode_topology runs. The surrounding braces end them
    // before the column stores are packed.
    storage::SerializeInternerScope names(graph.interner);
    storage::StripPropertiesScope stripped;
    payloads.push_back(*io::encode_topology(memory->tables().graph()));
  }
  for (const auto& [type, store] : dir_graph::column_stores_by_name(graph)) {
    payloads.push_back(*storage::column_store::write_packed_with_codec(*store, graph.interner, true));
  }
  return payloads;
}

// Elapsed time, not CPU time, so a save's waits on the disk count too.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void bench_omb_save(benchmark::State& state) {
  auto graph = bench_support::build_music_graph();
  // Prepared once, outside the timing, so the floor pays for compression alone and not for
  // encoding.
  const auto payloads = section_payloads(*graph);
  // The process id keeps two runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("ombrel_omb_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto target = dir / "music.omb";
  double save_seconds = 0, floor_seconds = 0;
  std::uint64_t payload_bytes = 0;
  for (const auto& payload : payloads) payload_bytes += payload.size();
  for (auto _ : state) {
    // Save and floor take turns within each round, so a slow spell of the machine tends to weigh
    // on both sides of the ratio.
    for (int round = 0; round < kRounds; ++round) {
      auto start = std::chrono::steady_clock::now();
      if (!io::save_graph_with(graph, target)) state.SkipWithError("the save failed");
      save_seconds += seconds_since(start);
      start = std::chrono::steady_clock::now();
      for (const auto& payload : payloads) benchmark::DoNotOptimize(io::zstd_compress(payload));
      floor_seconds += seconds_since(start);
    }
  }
  // Has to be read before the folder is removed at the end.
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(target)) / 1e6;
  state.counters["payload_mb"] = static_cast<double>(payload_bytes) / 1e6;
  // The mean per save: 2 s summed over 5 rounds of 1 iteration gives 400 ms.
  state.counters["save_ms"] = save_seconds * 1e3 / (kRounds * static_cast<double>(state.iterations()));
  state.counters["zstd_ms"] = floor_seconds * 1e3 / (kRounds * static_cast<double>(state.iterations()));
  // Both sums cover the same number of rounds, so the ratio needs no division by it.
  state.counters["FIGURE_omb_save_vs_zstd"] = save_seconds / floor_seconds;
  std::filesystem::remove_all(dir);
}
BENCHMARK(bench_omb_save)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
