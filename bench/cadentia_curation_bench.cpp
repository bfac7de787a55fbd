// Curation benchmarks over the 20,000-track library the build makes from generated records:
// - projecting every Track node into a candidate against a hand-written loop that views the
//   same Track nodes, reads the same 28 properties by pre-hashed key and walks the edge list
//   once (FIGURE_project_tracks_vs_reads, goal at most 2).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "cadentia/curation/project/project_tracks.hpp"
#include "cadentia/graph/build.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "support/best_of.hpp"
#include "support/music_records.hpp"

namespace {

using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::InternedKey;

constexpr std::size_t kRecords = 20000;
constexpr std::size_t kStyles = 400;
constexpr int kRounds = 5;

constexpr std::array<std::string_view, 28> kProperties = {
    "content_hash", "title", "artist_name", "album_name", "original_year", "year", "aggression",
    "aggression_confidence", "aggression_forcefulness", "aggression_harshness", "aggression_tension",
    "aggression_rhythm", "aggression_model_id", "duration_sec", "is_music", "is_canonical", "quality_tier",
    "recording_quality", "popularity", "energy", "arousal_index", "tension_index", "valence_index", "vocalness",
    "flow_smoothness", "bpm", "bpm_confidence", "camelot"};

const DirGraph& library() {
  static const std::shared_ptr<DirGraph> graph = [] {
    const auto records = bench_support::make_records(kRecords, kStyles);
    auto built = cadentia::graph::build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
    if (!built) std::abort();
    return std::move(*built);
  }();
  return *graph;
}

// The reads the projection cannot do without, and nothing else.
std::size_t read_floor(const DirGraph& graph) {
  std::array<InternedKey, kProperties.size()> keys;
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = InternedKey::from_name(kProperties[i]);
  std::size_t found = graph.backend.edge_endpoint_keys().size();
  for (const std::uint32_t node : graph.type_indices.get("Track")->to_vec()) {
    const auto view = graph.backend.node_view(node);
    for (const InternedKey key : keys) {
      auto value = view->get_value(key);
      found += value.has_value() ? 1 : 0;
      benchmark::DoNotOptimize(value);
    }
  }
  return found;
}

void bench_project_tracks_vs_reads(benchmark::State& state) {
  const DirGraph& graph = library();
  const auto check = cadentia::curation::project::project_tracks(graph);
  if (!check || check->size() != kRecords || !check->front().embedding) {
    return state.SkipWithError("the projection does not see the library");
  }
  double projection = 1e9;
  double floor = 1e9;
  for (auto _ : state) {
    const auto [work, reads] = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(cadentia::curation::project::project_tracks(graph)); },
        [&] { benchmark::DoNotOptimize(read_floor(graph)); });
    projection = std::min(projection, work);
    floor = std::min(floor, reads);
  }
  state.counters["project_ms"] = projection * 1e3;
  state.counters["reads_ms"] = floor * 1e3;
  state.counters["FIGURE_project_tracks_vs_reads"] = projection / floor;
}
BENCHMARK(bench_project_tracks_vs_reads)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
