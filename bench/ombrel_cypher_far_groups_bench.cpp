// One-hop aggregates grouped by the far node, through execute_read with the default options, on
// the generated library of 100,000 Track nodes (memory storage), each against a hand-written
// loop in the same run; the least of a few alternated rounds in processor time of the calling
// thread (the queries stay on it).
// FIGURE_genre_average_vs_hand_loop: the mean bpm per genre name, ordered by name, against a
// loop that walks each Genre's incoming IN_GENRE relationships, reads each Track's bpm from the
// Track column store by the row its record names and sums per genre (goal at most 3).
// FIGURE_genre_mean_top_vs_hand_loop: the genre node carried through WITH with its tracks'
// mean energy and count, filtered on the count, then the ten highest means, against the same
// loop over energy with the filter and a sort (goal at most 3).
// limit genre_average_vs_hand_loop <= 3
// limit genre_mean_top_vs_hand_loop <= 3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/storage/column_store_map.hpp"
#include "support/best_of.hpp"
#include "support/keyed_music_library.hpp"
#include "support/load_average.hpp"
#include "support/music_query_run.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::Direction;
using ombrel::graph::storage::InternedKey;
namespace keyed_music = bench_support::keyed_music;

const std::int64_t kTracks = bench_support::scaled<std::int64_t>(100'000, 1'000);
constexpr std::int64_t kSimilarPerTrack = 18;
constexpr int kRounds = 10;
constexpr std::int64_t kLeastTracks = 100;

const DirGraph& library() {
  static const std::shared_ptr<DirGraph> graph = keyed_music::build(kTracks, kSimilarPerTrack);
  return *graph;
}

using bench_support::music_query::Rows;

Rows run(const std::string& text) { return bench_support::music_query::run_on(library(), text); }

// One genre's name with the sum and count of its tracks' values of one property.
struct GenreSum {
  std::string name;
  double sum = -0.0;
  std::int64_t count = 0;
  std::int64_t tracks = 0;
};

// Per Genre node in label order: its name (the genre's id) and its tracks' values of `property`, summed in the
// order of its incoming IN_GENRE relationships, each track's cell read from the Track column
// store at the row its record names.
std::vector<GenreSum> genre_sums(const std::string& property) {
  const DirGraph& graph = library();
  const InternedKey key = InternedKey::from_name(property);
  const InternedKey in_genre = InternedKey::from_name("IN_GENRE");
  const InternedKey track_type = InternedKey::from_name("Track");
  const auto& tracks = *graph.backend.column_store(track_type);
  std::vector<GenreSum> sums;
  for (const std::uint32_t genre : graph.type_indices.get("Genre")->to_vec()) {
    GenreSum& sum = sums.emplace_back();
    sum.name = graph.backend.node_view(genre)->id().into_owned().as_string();
    for (const auto& edge : graph.backend.edges_directed(genre, Direction::Incoming)) {
      if (!(edge.conn_type == in_genre)) continue;
      const auto* record = graph.backend.node_weight(edge.source);
      if (record == nullptr || !(record->node_type == track_type)) continue;
      ++sum.tracks;
      const auto cell = tracks.get_cow(*record->properties.columnar_row(), key);
      if (!cell || !cell->is(ombrel::datatypes::Kind::Float64)) continue;
      sum.sum += cell->as_float64();
      ++sum.count;
    }
  }
  return sums;
}

// The genres' mean bpm ordered by name.
std::vector<std::pair<std::string, double>> genre_average_loop() {
  std::vector<std::pair<std::string, double>> means;
  for (const GenreSum& sum : genre_sums("bpm")) {
    if (sum.tracks > 0) means.emplace_back(sum.name, sum.sum / static_cast<double>(sum.count));
  }
  std::ranges::sort(means);
  return means;
}

// The ten highest mean energies of genres with at least kLeastTracks tracks, ties by name.
std::vector<std::pair<std::string, double>> genre_mean_top_loop() {
  std::vector<std::pair<std::string, double>> means;
  for (const GenreSum& sum : genre_sums("energy")) {
    if (sum.tracks >= kLeastTracks) means.emplace_back(sum.name, sum.sum / static_cast<double>(sum.count));
  }
  std::ranges::sort(means, [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
  if (means.size() > 10) means.resize(10);
  return means;
}

// Whether the rows hold the loop's (name, mean) pairs, in order, each mean within rounding.
bool rows_are(const Rows& rows, const std::vector<std::pair<std::string, double>>& expected) {
  if (rows.size() != expected.size()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!(rows[i][0] == Value::string(expected[i].first)) || !rows[i][1].is(ombrel::datatypes::Kind::Float64)) {
      return false;
    }
    if (std::abs(rows[i][1].as_float64() - expected[i].second) > 1e-9 * std::abs(expected[i].second)) return false;
  }
  return true;
}

template <class Loop>
void report_vs_loop(benchmark::State& state, const char* figure, const std::string& query, Loop&& loop) {
  if (!rows_are(run(query), loop())) {
    state.SkipWithError("the query differs from the hand loop");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_thread_cpu_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(run(query)); }, [&] { benchmark::DoNotOptimize(loop()); });
  }
  state.counters["query_ms"] = best.first * 1e3;
  state.counters["hand_loop_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters[figure] = best.first / best.second;
}

const std::string kGenreAverage =
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, avg(t.bpm) AS bpm ORDER BY genre";

void bench_genre_average(benchmark::State& state) {
  report_vs_loop(state, "FIGURE_genre_average_vs_hand_loop", kGenreAverage, genre_average_loop);
}
BENCHMARK(bench_genre_average)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::string kGenreMeanTop =
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, avg(t.energy) AS mean, count(t) AS n WHERE n >= 100 "
    "RETURN g.name AS genre, mean ORDER BY mean DESC, genre LIMIT 10";

void bench_genre_mean_top(benchmark::State& state) {
  report_vs_loop(state, "FIGURE_genre_mean_top_vs_hand_loop", kGenreMeanTop, genre_mean_top_loop);
}
BENCHMARK(bench_genre_mean_top)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
