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

namespace {

using ombrel::datatypes::Value;
using namespace ombrel::graph;
using dir_graph::DirGraph;

constexpr std::uint32_t kTracks = 20'000;
constexpr std::uint32_t kTrackColumns = 88;
constexpr std::uint32_t kRelationships = 300'000;
constexpr int kRounds = 5;

struct Kind {
  const char* name;
  std::uint32_t count;
};
// The small node kinds of the music graph.
constexpr Kind kSmallKinds[] = {{"Artist", 4000}, {"Album", 2500}, {"Genre", 120}, {"Tag", 800}, {"Year", 60}};
constexpr const char* kRelTypes[] = {"BY", "ON", "IN_GENRE", "TAGGED", "RELEASED_IN", "SIMILAR_TO"};

std::uint32_t add_node(DirGraph& graph, const std::string& type, Value id, Value title, storage::PropertyMap props) {
  const auto key = *graph.interner.get_or_intern(type);
  const auto node = *graph.backend.add_node(
      storage::NodeData{std::move(id), std::move(title), key, storage::PropertyStorage(std::move(props))});
  graph.type_indices.push_to_type(type, node);
  return node;
}

// Track columns: a third integers, a third floats, a third short texts, as analysis and tags give.
std::shared_ptr<DirGraph> build_graph() {
  auto graph = std::make_shared<DirGraph>();
  std::mt19937_64 rng(42);
  std::vector<storage::InternedKey> columns;
  auto& track_meta = (*graph->node_type_metadata)["Track"];
  for (std::uint32_t c = 0; c < kTrackColumns; ++c) {
    const std::string name = "col_" + std::to_string(c);
    columns.push_back(*graph->interner.get_or_intern(name));
    track_meta[name] = c % 3 == 0 ? "Int64" : c % 3 == 1 ? "Float64" : "String";
  }
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t t = 0; t < kTracks; ++t) {
    storage::PropertyMap props;
    for (std::uint32_t c = 0; c < kTrackColumns; ++c) {
      if (c % 3 == 0) props.emplace(columns[c], Value::int64(static_cast<std::int64_t>(rng() % 100000)));
      if (c % 3 == 1) props.emplace(columns[c], Value::float64(static_cast<double>(rng() % 1000000) / 997.0));
      if (c % 3 == 2) props.emplace(columns[c], Value::string("value " + std::to_string(rng() % 5000)));
    }
    nodes.push_back(add_node(*graph, "Track", Value::string("track:" + std::to_string(t)),
                             Value::string("Track title " + std::to_string(t)), std::move(props)));
  }
  const auto name_key = *graph->interner.get_or_intern("name");
  for (const Kind& kind : kSmallKinds) {
    (*graph->node_type_metadata)[kind.name]["name"] = "String";
    for (std::uint32_t i = 0; i < kind.count; ++i) {
      const std::string label = std::string(kind.name) + " " + std::to_string(i);
      nodes.push_back(add_node(*graph, kind.name, Value::string(label), Value::string(label),
                               storage::PropertyMap{{name_key, Value::string(label)}}));
    }
  }
  std::vector<storage::InternedKey> rel_types;
  for (const char* rel : kRelTypes) rel_types.push_back(*graph->interner.get_or_intern(rel));
  const auto weight = *graph->interner.get_or_intern("weight");
  for (std::uint32_t r = 0; r < kRelationships; ++r) {
    const std::uint32_t source = static_cast<std::uint32_t>(rng() % kTracks);
    const std::uint32_t target = static_cast<std::uint32_t>(rng() % nodes.size());
    dir_graph::EdgeProperties props;
    if (r % 6 == 5) props = dir_graph::EdgeProperties({{weight, Value::float64(static_cast<double>(rng() % 1000) / 1000)}});
    (void)graph->backend.add_edge(source, target, storage::EdgeData{rel_types[r % 6], std::move(props)});
  }
  if (!dir_graph::rebuild_column_stores(*graph)) std::abort();
  return graph;
}

// The uncompressed section payloads the writer compresses: topology, then one packed store per type.
std::vector<std::vector<std::uint8_t>> section_payloads(const DirGraph& graph) {
  std::vector<std::vector<std::uint8_t>> payloads;
  const auto& memory = std::get<std::shared_ptr<storage::MemoryGraph>>(graph.backend.innermost().storage());
  {
    storage::SerializeInternerScope names(graph.interner);
    storage::StripPropertiesScope stripped;
    payloads.push_back(*io::encode_topology(memory->tables().graph()));
  }
  for (const auto& [type, store] : dir_graph::column_stores_by_name(graph)) {
    payloads.push_back(*storage::column_store::write_packed_with_codec(*store, graph.interner, true));
  }
  return payloads;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void bench_omb_save(benchmark::State& state) {
  auto graph = build_graph();
  const auto payloads = section_payloads(*graph);
  const auto dir = std::filesystem::temp_directory_path() / ("ombrel_omb_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto target = dir / "music.omb";
  double save_seconds = 0, floor_seconds = 0;
  std::uint64_t payload_bytes = 0;
  for (const auto& payload : payloads) payload_bytes += payload.size();
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto start = std::chrono::steady_clock::now();
      if (!io::save_graph_with(graph, target)) state.SkipWithError("the save failed");
      save_seconds += seconds_since(start);
      start = std::chrono::steady_clock::now();
      for (const auto& payload : payloads) benchmark::DoNotOptimize(io::zstd_compress(payload));
      floor_seconds += seconds_since(start);
    }
  }
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(target)) / 1e6;
  state.counters["payload_mb"] = static_cast<double>(payload_bytes) / 1e6;
  state.counters["save_ms"] = save_seconds * 1e3 / (kRounds * static_cast<double>(state.iterations()));
  state.counters["zstd_ms"] = floor_seconds * 1e3 / (kRounds * static_cast<double>(state.iterations()));
  state.counters["FIGURE_omb_save_vs_zstd"] = save_seconds / floor_seconds;
  std::filesystem::remove_all(dir);
}
BENCHMARK(bench_omb_save)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
