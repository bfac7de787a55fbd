// Curation benchmarks over the 20,000-track library the build makes from generated records:
// - projecting every Track node into a candidate against a hand-written loop that views the
//   same Track nodes, reads the same 28 properties by pre-hashed key and walks the edge list
//   once (FIGURE_project_tracks_vs_reads, goal at most 2);
// - explaining 25 ids under a brief with a reference seed against one candidate map of the same
//   graph (FIGURE_explain_vs_projection, goal at most 1.3);
// - curating 25 tracks under the general preset against one projection of the same graph
//   (FIGURE_curate_25_vs_projection, goal at most 2);
// - sequencing 200 of the library's tracks at beam width 256 against a plain loop computing the
//   256 x 200 x 200 transition totals such a beam looks at (FIGURE_beam_256_vs_transition_floor,
//   goal at most 1.5).
// limit beam_256_vs_transition_floor <= 1.5
// limit curate_25_vs_projection <= 2
// limit explain_vs_projection <= 1.3
// limit project_tracks_vs_reads <= 2
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "cadentia/curation/audit/explain_playlist.hpp"
#include "cadentia/curation/audit/transition_score.hpp"
#include "cadentia/curation/project/project_tracks.hpp"
#include "cadentia/curation/select/curate_playlist.hpp"
#include "cadentia/curation/sequence/sequence_tracks.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "support/best_of.hpp"
#include "support/music_records.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::InternedKey;

const std::size_t kRecords = bench_support::scaled<std::size_t>(20000, 2000);
constexpr std::size_t kStyles = 400;
constexpr int kRounds = 5;

constexpr std::array<std::string_view, 28> kProperties = {
    "content_hash", "title", "artist_name", "album_name", "original_year", "year", "aggression",
    "aggression_confidence", "aggression_forcefulness", "aggression_harshness", "aggression_tension",
    "aggression_rhythm", "aggression_model_id", "duration_sec", "is_music", "is_canonical", "quality_tier",
    "recording_quality", "popularity", "energy", "arousal_index", "tension_index", "valence_index", "vocalness",
    "flow_smoothness", "bpm", "bpm_confidence", "camelot"};

const DirGraph& library() {
  static const std::shared_ptr<DirGraph> graph = bench_support::built_records_graph(kRecords, kStyles);
  return *graph;
}

// The reads the projection cannot do without, and nothing else.
std::size_t read_floor(const DirGraph& graph) {
  std::array<InternedKey, kProperties.size()> keys;
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = InternedKey::from_name(kProperties[i]);
  std::size_t found = 0;
  for (const auto& [source, target, type] : graph.backend.edge_endpoint_keys()) found += source != target ? 1 : 0;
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

// The best of every round of `work` and of `floor`, in seconds.
template <class Work, class Floor>
std::pair<double, double> timed(benchmark::State& state, Work&& work, Floor&& floor) {
  double best_work = 1e9;
  double best_floor = 1e9;
  for (auto _ : state) {
    const auto [w, f] = bench_support::best_seconds(kRounds, work, floor);
    best_work = std::min(best_work, w);
    best_floor = std::min(best_floor, f);
  }
  return {best_work, best_floor};
}

void bench_project_tracks_vs_reads(benchmark::State& state) {
  const DirGraph& graph = library();
  const auto check = cadentia::curation::project::project_tracks(graph);
  if (!check || check->size() != kRecords || !check->front().embedding) {
    return state.SkipWithError("the projection does not see the library");
  }
  const auto [projection, floor] =
      timed(state, [&] { benchmark::DoNotOptimize(cadentia::curation::project::project_tracks(graph)); },
            [&] { benchmark::DoNotOptimize(read_floor(graph)); });
  state.counters["project_ms"] = projection * 1e3;
  state.counters["reads_ms"] = floor * 1e3;
  state.counters["FIGURE_project_tracks_vs_reads"] = projection / floor;
}
BENCHMARK(bench_project_tracks_vs_reads)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_explain_vs_projection(benchmark::State& state) {
  using namespace cadentia::curation;
  const DirGraph& graph = library();
  const auto candidates = project::candidate_map(graph);
  if (!candidates || candidates->size() != kRecords) return state.SkipWithError("the map does not see the library");
  // Every 800th track in hash order (at the full scale), and a reference seed from between them.
  const std::size_t step = kRecords / 25;
  std::vector<std::string> ids;
  std::string seed;
  std::size_t at = 0;
  for (const auto& candidate : *candidates) {
    if (at % step == 0) ids.push_back(candidate.content_hash);
    if (at == step / 2 + 1) seed = candidate.content_hash;
    ++at;
  }
  types::PlaylistBrief brief;
  brief.seed_ids = {seed};
  brief.seed_role = types::SeedRole::kReference;
  auto policy = types::PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral);
  policy.targets.relative_energy = types::RelativeDirection::kSimilar;
  policy.targets.relative_energy_margin = 0.2;
  const auto check = audit::explain_playlist_for_brief(graph, ids, brief, policy);
  if (!check || check->tracks.size() != 25 || check->tracks.front().contributions.empty()) {
    return state.SkipWithError("the explanation does not see the playlist");
  }
  const auto [explain, floor] =
      timed(state, [&] { benchmark::DoNotOptimize(audit::explain_playlist_for_brief(graph, ids, brief, policy)); },
            [&] { benchmark::DoNotOptimize(project::candidate_map(graph)); });
  state.counters["explain_ms"] = explain * 1e3;
  state.counters["candidate_map_ms"] = floor * 1e3;
  state.counters["FIGURE_explain_vs_projection"] = explain / floor;
}
BENCHMARK(bench_explain_vs_projection)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_curate_25_vs_projection(benchmark::State& state) {
  using namespace cadentia::curation;
  const DirGraph& graph = library();
  const types::PlaylistBrief brief;  // 25 tracks
  const auto policy = types::PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral);
  const auto check = select::curate_playlist(graph, brief, policy);
  if (!check || check->track_ids.size() != 25) return state.SkipWithError("the run does not fill the playlist");
  const auto [curate, floor] =
      timed(state, [&] { benchmark::DoNotOptimize(select::curate_playlist(graph, brief, policy)); },
            [&] { benchmark::DoNotOptimize(project::project_tracks(graph)); });
  state.counters["curate_ms"] = curate * 1e3;
  state.counters["project_ms"] = floor * 1e3;
  state.counters["FIGURE_curate_25_vs_projection"] = curate / floor;
}
BENCHMARK(bench_curate_25_vs_projection)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_beam_256_vs_transition_floor(benchmark::State& state) {
  using namespace cadentia::curation;
  constexpr std::size_t kTracks = 200;
  constexpr std::size_t kWidth = 256;
  const auto candidates = project::project_tracks(library());
  if (!candidates || candidates->size() < kTracks) return state.SkipWithError("the projection does not see the library");
  std::vector<const project::TrackCandidate*> tracks;
  for (std::size_t i = 0; i < kTracks; ++i) tracks.push_back(&(*candidates)[i * (candidates->size() / kTracks)]);
  const auto policy = types::PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral);
  const auto floor_loop = [&] {
    double sum = 0.0;
    for (std::size_t state_index = 0; state_index < kWidth; ++state_index) {
      for (const auto* from : tracks) {
        for (const auto* to : tracks) sum += audit::transition_score(*from, *to, state_index, policy).total;
      }
    }
    return sum;
  };
  double best_beam = 1e9;
  double best_floor = 1e9;
  for (auto _ : state) {
    const auto [beam, floor] = bench_support::best_seconds(
        2, [&] { benchmark::DoNotOptimize(sequence::sequence_tracks(tracks, policy, kWidth)); },
        [&] { benchmark::DoNotOptimize(floor_loop()); });
    best_beam = std::min(best_beam, beam);
    best_floor = std::min(best_floor, floor);
  }
  state.counters["beam_ms"] = best_beam * 1e3;
  state.counters["transitions_ms"] = best_floor * 1e3;
  state.counters["FIGURE_beam_256_vs_transition_floor"] = best_beam / best_floor;
}
BENCHMARK(bench_beam_256_vs_transition_floor)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
