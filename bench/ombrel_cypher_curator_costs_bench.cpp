// Costs of curator query shapes on the generated library of 100,000 Track nodes (memory
// storage) that a peer engine runs faster (bench/peer/), each against its floor in the same
// run: the least of a few alternated rounds in processor time of the calling thread.
// FIGURE_statement_fixed_cost_us: the larger of the mean costs of a `RETURN 1` and of a count
// of one label, in microseconds of the calling thread, over many statements (goal at most 5);
// beside it their wall times.
// FIGURE_count_distinct_node_vs_count: count(DISTINCT t) of the tracks with a genre over
// count(t) of the same pattern (goal at most 1.5).
// FIGURE_with_node_vs_property: the three highest energies per genre with the track carried
// through WITH ... ORDER BY over the same query carrying its energy (goal at most 1.15: a
// carried node costs its index, not its properties).
// FIGURE_exists_per_row_vs_join: tracks per key with a similar track from before 1962, asked
// with EXISTS, over the same question as a MATCH and a WITH DISTINCT (goal at most 1.5).
// FIGURE_exists_and_not_exists_vs_grouping: artists with a track rated 5 and no track of energy
// under 0.01, asked with EXISTS and NOT EXISTS, over the same question as one grouping of each
// artist's tracks that flags both (goal at most 0.5).
// FIGURE_read_after_node_create_vs_warm: a two-node MATCH right after a node CREATE, over the
// same MATCH with nothing written before it (goal at most 2).
// FIGURE_read_after_label_write_vs_warm: a MATCH whose plan weighs the distinct years of the
// 100,000 tracks, right after a write to one track (a CREATE, a SET of its year, a REMOVE of
// it, a DELETE, in turn), over the same MATCH with nothing written before it.
// limit statement_fixed_cost_us <= 5
// limit count_distinct_node_vs_count <= 1.5
// limit with_node_vs_property <= 1.15
// limit exists_per_row_vs_join <= 1.5
// limit exists_and_not_exists_vs_grouping <= 0.5
// limit read_after_node_create_vs_warm <= 2
// limit read_after_label_write_vs_warm <= 2
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/best_of.hpp"
#include "support/keyed_music_library.hpp"
#include "support/load_average.hpp"
#include "support/music_query_run.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::session::QueryParams;
using bench_support::music_query::Rows;
using bench_support::music_query::report_against_floor;
using bench_support::music_query::same_rows;
namespace keyed_music = bench_support::keyed_music;

const std::int64_t kTracks = bench_support::scaled<std::int64_t>(100'000, 5'000);
constexpr std::int64_t kSimilarPerTrack = 18;
constexpr int kRounds = 5;

const DirGraph& library() {
  static const std::shared_ptr<DirGraph> graph = keyed_music::build(kTracks, kSimilarPerTrack);
  return *graph;
}

// The library with its artists and albums, each track BY its album's artist.
const DirGraph& library_with_artists() {
  static const std::shared_ptr<DirGraph> graph = [] {
    auto built = keyed_music::build(kTracks, kSimilarPerTrack);
    keyed_music::add_albums(*built, kTracks);
    return built;
  }();
  return *graph;
}

Rows run(const std::string& text, const QueryParams& params = ombrel::graph::session::no_params()) {
  return bench_support::music_query::run_on(library(), text, params);
}

constexpr int kSmallStatements = 5'000;

// The mean time for `text` by `measure` (thread_cpu_seconds_of or seconds_of), in
// microseconds, over kSmallStatements statements: the least of kRounds rounds.
template <class Measure>
double mean_statement_us(const std::string& text, Measure measure) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const double seconds = measure([&] {
      for (int i = 0; i < kSmallStatements; ++i) benchmark::DoNotOptimize(run(text));
    });
    best = std::min(best, seconds * 1e6 / kSmallStatements);
  }
  return best;
}

void bench_statement_fixed_cost(benchmark::State& state) {
  const std::string kReturnOne = "RETURN 1 AS one";
  const std::string kCountLabel = "MATCH (t:Track) RETURN count(t) AS n";
  if (!(run(kCountLabel).at(0).at(0) == Value::int64(kTracks))) {
    state.SkipWithError("the label count is wrong");
    return;
  }
  const auto thread_cpu = [](auto&& work) { return bench_support::thread_cpu_seconds_of(work); };
  const auto wall = [](auto&& work) { return bench_support::seconds_of(work); };
  double return_one = 0;
  double count_label = 0;
  for (auto _ : state) {
    return_one = mean_statement_us(kReturnOne, thread_cpu);
    count_label = mean_statement_us(kCountLabel, thread_cpu);
    state.counters["return_one_wall_us"] = mean_statement_us(kReturnOne, wall);
    state.counters["count_label_wall_us"] = mean_statement_us(kCountLabel, wall);
  }
  state.counters["return_one_us"] = return_one;
  state.counters["count_label_us"] = count_label;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_statement_fixed_cost_us"] = std::max(return_one, count_label);
}
BENCHMARK(bench_statement_fixed_cost)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_count_distinct_node(benchmark::State& state) {
  report_against_floor(state, library(),
                       {"MATCH (t:Track)-[:IN_GENRE]->(:Genre) RETURN count(DISTINCT t) AS n",
                        "MATCH (t:Track)-[:IN_GENRE]->(:Genre) RETURN count(t) AS n", "distinct_ms", "count_ms",
                        "FIGURE_count_distinct_node_vs_count", true});
}
BENCHMARK(bench_count_distinct_node)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_with_node(benchmark::State& state) {
  report_against_floor(
      state, library(),
      {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.energy DESC "
       "WITH g, collect(t.energy)[0..3] AS top, count(*) AS n RETURN g.name AS genre, top, n ORDER BY genre",
       "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t.energy AS e ORDER BY e DESC "
       "WITH g, collect(e)[0..3] AS top, count(*) AS n RETURN g.name AS genre, top, n ORDER BY genre",
       "node_ms", "property_ms", "FIGURE_with_node_vs_property", true});
}
BENCHMARK(bench_with_node)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_exists_per_row(benchmark::State& state) {
  report_against_floor(
      state, library(),
      {"MATCH (t:Track)-[:IN_KEY]->(k:Key) WHERE EXISTS { MATCH (t)-[:SIMILAR_TO]->(u:Track) "
       "WHERE u.year < 1962 } RETURN k.camelot AS key, count(t) AS tracks ORDER BY key",
       "MATCH (k:Key)<-[:IN_KEY]-(t:Track)-[:SIMILAR_TO]->(u:Track) WHERE u.year < 1962 "
       "WITH DISTINCT k, t RETURN k.camelot AS key, count(t) AS tracks ORDER BY key",
       "exists_ms", "join_ms", "FIGURE_exists_per_row_vs_join", true});
}
BENCHMARK(bench_exists_per_row)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_exists_and_not_exists(benchmark::State& state) {
  report_against_floor(
      state, library_with_artists(),
      {"MATCH (a:Artist) WHERE EXISTS { MATCH (a)<-[:BY]-(t:Track) WHERE t.rating = 5 } "
       "AND NOT EXISTS { MATCH (a)<-[:BY]-(q:Track) WHERE q.energy < 0.01 } RETURN count(a) AS artists",
       "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, max(CASE WHEN t.rating = 5 THEN 1 ELSE 0 END) AS rated, "
       "max(CASE WHEN t.energy < 0.01 THEN 1 ELSE 0 END) AS quiet WHERE rated = 1 AND quiet = 0 "
       "RETURN count(a) AS artists",
       "exists_ms", "grouping_ms", "FIGURE_exists_and_not_exists_vs_grouping", true});
}
BENCHMARK(bench_exists_and_not_exists)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::string kSimilarCount = "MATCH (a:Track {content_hash: $h})-[:SIMILAR_TO]->(b) RETURN count(*) AS n";
constexpr int kReadsPerRound = 20;

void create_track(DirGraph& graph, int number) {
  QueryParams params;
  params["w"] = Value::string(fmt::format("new-{}", number));
  ombrel::graph::session::ExecuteOptions options;
  options.params = params;
  if (!ombrel::graph::session::execute_mut(graph, "CREATE (:Track {content_hash: $w, energy: 0.5})", options)) {
    std::abort();
  }
}

// The least of kRounds rounds of kReadsPerRound reads each made right after `write`, and of as
// many reads with no write between them, in processor time of the calling thread.
std::pair<double, double> reads_after_writes_and_warm(const std::function<Rows()>& read,
                                                      const std::function<void()>& write) {
  const auto reads = [&](bool writing) {
    double seconds = 0;
    for (int i = 0; i < kReadsPerRound; ++i) {
      if (writing) write();
      seconds += bench_support::thread_cpu_seconds_of([&] { benchmark::DoNotOptimize(read()); });
    }
    return seconds;
  };
  return bench_support::best_measured(
      kRounds, [](auto& timed) { return timed(); }, [&] { return reads(true); }, [&] { return reads(false); });
}

void bench_read_after_node_create(benchmark::State& state) {
  const std::shared_ptr<DirGraph> graph = keyed_music::build(kTracks, kSimilarPerTrack);
  QueryParams params;
  params["h"] = Value::string(keyed_music::hash_text(4'242));
  const auto read = [&] { return bench_support::music_query::run_on(*graph, kSimilarCount, params); };
  const Rows warm = read();
  int created = 0;
  create_track(*graph, created++);
  if (!same_rows(warm, read()) || !(warm.at(0).at(0) == Value::int64(kSimilarPerTrack))) {
    state.SkipWithError("the count changed with the write");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) best = reads_after_writes_and_warm(read, [&] { create_track(*graph, created++); });
  state.counters["after_create_ms"] = best.first * 1e3 / kReadsPerRound;
  state.counters["warm_ms"] = best.second * 1e3 / kReadsPerRound;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_read_after_node_create_vs_warm"] = best.first / best.second;
}
BENCHMARK(bench_read_after_node_create)->Unit(benchmark::kMillisecond)->Iterations(1);

// A key's tracks of one year: the plan starts from the key and weighs the tracks' end by the
// distinct years of the label.
const std::string kKeyYearCount =
    "MATCH (k:Key {camelot: $k})<-[:IN_KEY]-(t:Track {year: $y}) RETURN count(*) AS n";

// The write of round `number` to the track it names: made, given a year, stripped of it, deleted.
void write_track(DirGraph& graph, int number) {
  static const std::string kWrites[] = {
      "CREATE (:Track {content_hash: $w, year: 1990})", "MATCH (t:Track {content_hash: $w}) SET t.year = 1991",
      "MATCH (t:Track {content_hash: $w}) REMOVE t.year", "MATCH (t:Track {content_hash: $w}) DELETE t"};
  QueryParams params;
  params["w"] = Value::string(fmt::format("written-{}", number / 4));
  ombrel::graph::session::ExecuteOptions options;
  options.params = params;
  if (!ombrel::graph::session::execute_mut(graph, kWrites[number % 4], options)) std::abort();
}

void bench_read_after_label_write(benchmark::State& state) {
  const std::shared_ptr<DirGraph> graph = keyed_music::build(kTracks, kSimilarPerTrack);
  QueryParams params;
  params["k"] = Value::string(keyed_music::camelot(5));
  params["y"] = Value::int64(1990);
  const auto read = [&] { return bench_support::music_query::run_on(*graph, kKeyYearCount, params); };
  const Rows warm = read();
  int written = 0;
  for (; written < 4; ++written) write_track(*graph, written);
  if (!same_rows(warm, read())) {
    state.SkipWithError("the count changed with the writes");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) best = reads_after_writes_and_warm(read, [&] { write_track(*graph, written++); });
  state.counters["after_write_ms"] = best.first * 1e3 / kReadsPerRound;
  state.counters["warm_ms"] = best.second * 1e3 / kReadsPerRound;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_read_after_label_write_vs_warm"] = best.first / best.second;
}
BENCHMARK(bench_read_after_label_write)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
