// Curation runs of long playlists on one 40,000-track library the build makes from generated
// records, under the general policy with caps that let 500 artists fill 4,097 places:
// - the time per selected track of a 4,000-track run over that of a 400-track run
//   (FIGURE_curate_4000_vs_400_per_track, goal at most 3);
// - a 4,097-track run over a 4,096-track run (FIGURE_curate_4097_vs_4096, goal at most 1.2): no
//   step in cost where a search holds more tracks than its transition budget keeps whole.
// limit curate_4000_vs_400_per_track <= 3
// limit curate_4097_vs_4096 <= 1.2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "cadentia/curation/select/curate_playlist.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "support/best_of.hpp"
#include "support/music_records.hpp"
#include "support/scale.hpp"

namespace {

using namespace cadentia::curation;
using ombrel::graph::dir_graph::DirGraph;

const std::size_t kRecords = bench_support::scaled<std::size_t>(40000, 8000);
constexpr std::size_t kStyles = 400;

const DirGraph& library() {
  static const std::shared_ptr<DirGraph> graph = bench_support::built_records_graph(kRecords, kStyles);
  return *graph;
}

// The general policy, with 16 tracks allowed per artist and per album.
types::PlaylistPolicy long_policy() {
  auto policy = types::PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral);
  policy.diversity.max_per_artist = 16;
  policy.diversity.max_per_album = 16;
  return policy;
}

types::PlaylistBrief brief_for(std::uint64_t tracks) {
  types::PlaylistBrief brief;
  brief.target_tracks = tracks;
  return brief;
}

// Whether a run of `tracks` fills its playlist, checked once before timing.
bool fills(std::uint64_t tracks) {
  const auto run = select::curate_playlist(library(), brief_for(tracks), long_policy());
  return run.has_value() && run->track_ids.size() == tracks;
}

// The best of `rounds` alternated runs of `longer` and `shorter` tracks, in seconds.
std::pair<double, double> timed_pair(benchmark::State& state, int rounds, std::uint64_t longer, std::uint64_t shorter) {
  const auto policy = long_policy();
  const auto run = [&](std::uint64_t tracks) {
    return [&, tracks] { benchmark::DoNotOptimize(select::curate_playlist(library(), brief_for(tracks), policy)); };
  };
  std::pair<double, double> best{1e9, 1e9};
  for (auto _ : state) {
    const auto [l, s] = bench_support::best_seconds(rounds, run(longer), run(shorter));
    best = {std::min(best.first, l), std::min(best.second, s)};
  }
  return best;
}

void bench_curate_4000_vs_400_per_track(benchmark::State& state) {
  if (!fills(400) || !fills(4000)) return state.SkipWithError("the runs do not fill their playlists");
  const auto [long_run, short_run] = timed_pair(state, 2, 4000, 400);
  state.counters["curate_4000_ms"] = long_run * 1e3;
  state.counters["curate_400_ms"] = short_run * 1e3;
  state.counters["FIGURE_curate_4000_vs_400_per_track"] = (long_run / 4000.0) / (short_run / 400.0);
}
BENCHMARK(bench_curate_4000_vs_400_per_track)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_curate_4097_vs_4096(benchmark::State& state) {
  if (!fills(4097)) return state.SkipWithError("the run does not fill its playlist");
  const auto [above, at] = timed_pair(state, 2, 4097, 4096);
  state.counters["curate_4097_ms"] = above * 1e3;
  state.counters["curate_4096_ms"] = at * 1e3;
  state.counters["FIGURE_curate_4097_vs_4096"] = above / at;
}
BENCHMARK(bench_curate_4097_vs_4096)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
