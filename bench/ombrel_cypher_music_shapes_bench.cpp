// Query shapes of the music graph whose cost once grew with the graph, on the generated library
// of 100,000 Track nodes with their albums and artists (memory storage), each against its floor
// in the same run: the least of a few alternated rounds in processor time of the calling thread
// (the queries stay on it), wall time for the load.
// FIGURE_optional_null_anchor_vs_plain: albums with their track counts where one album in 20
// reaches the OPTIONAL MATCH as null, over the same query with the null rows filtered out
// before it (goal at most 1.5).
// FIGURE_read_after_write_vs_warm: a two-node MATCH right after a one-property SET, over the
// same MATCH with nothing written before it (goal at most 2).
// FIGURE_group_count_star_vs_count_node: an anchored grouped count(*) over count(n) of the
// same pattern (goal at most 1.2).
// FIGURE_load_csv_relationships_vs_bulk: LOAD CSV of 2,000,000 SIMILAR_TO rows (two MATCHes by
// the track key and a CREATE a row) over add_edges_from_specs of the same relationships by the
// same keys (goal at most 2); FIGURE_load_csv_relationships_growth: the load of all rows over
// the load of half of them (about 2).
// FIGURE_group_by_node_vs_by_int: tracks grouped by their Artist node over grouped by an
// integer property with one value per artist (goal at most 1.3).
// FIGURE_decade_buckets_vs_year: tracks counted per decade, (t.year / 10) * 10, over tracks
// counted per year (goal at most 2).
// FIGURE_string_extremes_vs_integer: min of the tracks' titles and max of their paths over min
// and max of their years (goal at most 5).
// FIGURE_fifteen_aggregates_vs_loop: fifteen aggregates over every track (count, sums, means and
// extremes of six columns, a count of the sparse rating) over a hand-written loop that folds the
// same seven columns' cells from the Track store (goal at most 3).
// FIGURE_collect_unwind_vs_direct: each artist's tracks' energies collected, unwound and
// regrouped by name for the ten widest ranges, over the same ranges aggregated straight from
// the tracks (goal at most 1.5).
// limit collect_unwind_vs_direct <= 1.5
// limit decade_buckets_vs_year <= 2
// limit fifteen_aggregates_vs_loop <= 3
// limit group_by_node_vs_by_int <= 1.3
// limit group_count_star_vs_count_node <= 1.2
// limit load_csv_relationships_vs_bulk <= 2
// limit optional_null_anchor_vs_plain <= 1.5
// limit read_after_write_vs_warm <= 2
// limit string_extremes_vs_integer <= 5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/mutation/add_edges.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/storage/column_store/column_store.hpp"
#include "support/best_of.hpp"
#include "support/keyed_music_library.hpp"
#include "support/load_average.hpp"
#include "support/music_query_run.hpp"
#include "support/scale.hpp"

namespace {

namespace fs = std::filesystem;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::session::QueryParams;
using bench_support::music_query::Rows;
using bench_support::music_query::report_against_floor;
using bench_support::music_query::same_rows;
namespace keyed_music = bench_support::keyed_music;

const std::int64_t kTracks = bench_support::scaled<std::int64_t>(100'000, 1'000);
constexpr std::int64_t kSimilarPerTrack = 18;
constexpr int kRounds = 5;

std::shared_ptr<DirGraph> albums_library() {
  auto graph = keyed_music::build(kTracks, kSimilarPerTrack);
  keyed_music::add_albums(*graph, kTracks);
  return graph;
}

const DirGraph& library() {
  static const std::shared_ptr<DirGraph> graph = albums_library();
  return *graph;
}

Rows run(const std::string& text, const QueryParams& params = ombrel::graph::session::no_params()) {
  return bench_support::music_query::run_on(library(), text, params);
}

QueryParams hash_param(std::int64_t track) {
  QueryParams params;
  params["h"] = Value::string(keyed_music::hash_text(track));
  return params;
}

// The best of kRounds alternated timings of `work` and of `floor`, each measuring itself.
template <class Work, class Floor>
std::pair<double, double> best_self_timed(Work&& work, Floor&& floor) {
  return bench_support::best_measured(kRounds, [](auto& timed) { return timed(); }, work, floor);
}

const std::string kAlbumsBefore = "MATCH (al:Album) WITH CASE WHEN al.number % 20 = 0 THEN null ELSE al END AS al ";
const std::string kAlbumsAfter =
    "OPTIONAL MATCH (al)<-[:ON_ALBUM]-(t:Track) RETURN al.name AS album, count(t) AS tracks ORDER BY album";
const std::string kAlbumsSomeNull = kAlbumsBefore + kAlbumsAfter;
const std::string kAlbumsNoNull = kAlbumsBefore + "WITH al WHERE al IS NOT NULL " + kAlbumsAfter;

void bench_optional_null_anchor(benchmark::State& state) {
  const Rows some_null = run(kAlbumsSomeNull);
  const Rows no_null = run(kAlbumsNoNull);
  const std::size_t albums = static_cast<std::size_t>(keyed_music::kAlbums);
  if (no_null.size() != albums - albums / 20 || some_null.size() != no_null.size() + 1 ||
      !some_null.back()[0].is_null() || !(some_null.back()[1] == Value::int64(0))) {
    std::fprintf(stderr, "rows with nulls %zu, without %zu\n", some_null.size(), no_null.size());
    state.SkipWithError("the null rows do not make one empty group");
    return;
  }
  report_against_floor(
      state, library(),
      {kAlbumsSomeNull, kAlbumsNoNull, "some_null_ms", "no_null_ms", "FIGURE_optional_null_anchor_vs_plain", false});
}
BENCHMARK(bench_optional_null_anchor)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::string kSetEnergy = "MATCH (t:Track {content_hash: $w}) SET t.energy = $e";
const std::string kSimilarCount = "MATCH (a:Track {content_hash: $h})-[:SIMILAR_TO]->(b) RETURN count(*) AS n";
constexpr int kReadsPerRound = 20;

void set_energy(DirGraph& graph, std::int64_t track, double energy) {
  QueryParams params;
  params["w"] = Value::string(keyed_music::hash_text(track));
  params["e"] = Value::float64(energy);
  ombrel::graph::session::ExecuteOptions options;
  options.params = params;
  if (!ombrel::graph::session::execute_mut(graph, kSetEnergy, options)) std::abort();
}

void bench_read_after_write(benchmark::State& state) {
  const std::shared_ptr<DirGraph> graph = keyed_music::build(kTracks, kSimilarPerTrack);
  const QueryParams params = hash_param(4'242 % kTracks);
  const auto read = [&] { benchmark::DoNotOptimize(bench_support::music_query::run_on(*graph, kSimilarCount, params)); };
  const Rows warm = bench_support::music_query::run_on(*graph, kSimilarCount, params);
  set_energy(*graph, 17, 0.5);
  if (!same_rows(warm, bench_support::music_query::run_on(*graph, kSimilarCount, params)) ||
      !(warm.at(0).at(0) == Value::int64(kSimilarPerTrack))) {
    state.SkipWithError("the count changed with the write");
    return;
  }
  int writes = 0;
  const auto after_writes = [&] {
    double seconds = 0;
    for (int i = 0; i < kReadsPerRound; ++i, ++writes) {
      set_energy(*graph, writes % kTracks, 0.25 + (writes % 7) / 10.0);
      seconds += bench_support::thread_cpu_seconds_of(read);
    }
    return seconds;
  };
  const auto warm_reads = [&] {
    double seconds = 0;
    for (int i = 0; i < kReadsPerRound; ++i) seconds += bench_support::thread_cpu_seconds_of(read);
    return seconds;
  };
  std::pair<double, double> best;
  for (auto _ : state) best = best_self_timed(after_writes, warm_reads);
  state.counters["after_write_ms"] = best.first * 1e3 / kReadsPerRound;
  state.counters["warm_ms"] = best.second * 1e3 / kReadsPerRound;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_read_after_write_vs_warm"] = best.first / best.second;
}
BENCHMARK(bench_read_after_write)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::string kNeighbourYears =
    "MATCH (t:Track {content_hash: $h})-[:SIMILAR_TO]->(n) RETURN n.year AS year, count(*) AS c ORDER BY year";
const std::string kNeighbourYearsCountNode =
    "MATCH (t:Track {content_hash: $h})-[:SIMILAR_TO]->(n) RETURN n.year AS year, count(n) AS c ORDER BY year";
constexpr int kAnchorsPerRound = 20;

void bench_group_count_star(benchmark::State& state) {
  const auto all_anchors = [&](const std::string& text) {
    for (int i = 0; i < kAnchorsPerRound; ++i) benchmark::DoNotOptimize(run(text, hash_param(i * 4'999)));
  };
  for (int i = 0; i < kAnchorsPerRound; ++i) {
    if (!same_rows(run(kNeighbourYears, hash_param(i * 4'999)), run(kNeighbourYearsCountNode, hash_param(i * 4'999)))) {
      state.SkipWithError("count(*) and count(n) disagree");
      return;
    }
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_thread_cpu_seconds(kRounds, [&] { all_anchors(kNeighbourYears); },
                                                  [&] { all_anchors(kNeighbourYearsCountNode); });
  }
  state.counters["count_star_ms"] = best.first * 1e3 / kAnchorsPerRound;
  state.counters["count_node_ms"] = best.second * 1e3 / kAnchorsPerRound;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_group_count_star_vs_count_node"] = best.first / best.second;
}
BENCHMARK(bench_group_count_star)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::string kLoadSimilar =
    "LOAD CSV WITH HEADERS FROM $path AS row MATCH (a:Track {content_hash: row.source}) "
    "MATCH (b:Track {content_hash: row.target}) CREATE (a)-[:SIMILAR_TO {score: toFloat(row.score)}]->(b)";

// The SIMILAR_TO relationships of the first `tracks` tracks, as a CSV export writes them.
void write_similar_csv(const fs::path& path, std::int64_t tracks) {
  std::ofstream out(path, std::ios::binary);
  out << "source,target,score\n";
  for (std::int64_t i = 0; i < tracks; ++i) {
    for (std::int64_t s = 1; s <= kSimilarPerTrack; ++s) {
      out << fmt::format("{},{},{}\n", keyed_music::hash_text(i),
                         keyed_music::hash_text(keyed_music::similar_target(i, s, kTracks)), keyed_music::similar_score(s));
    }
  }
}

std::vector<ombrel::graph::mutation::EdgeSpec> similar_specs() {
  std::vector<ombrel::graph::mutation::EdgeSpec> specs;
  specs.reserve(static_cast<std::size_t>(kTracks * kSimilarPerTrack));
  for (std::int64_t i = 0; i < kTracks; ++i) {
    for (std::int64_t s = 1; s <= kSimilarPerTrack; ++s) {
      specs.push_back({"Track", "Track", "SIMILAR_TO", Value::string(keyed_music::hash_text(i)),
                       Value::string(keyed_music::hash_text(keyed_music::similar_target(i, s, kTracks))),
                       {{"score", Value::float64(keyed_music::similar_score(s))}}});
    }
  }
  return specs;
}

std::uint64_t similar_in(const DirGraph& graph) {
  const Rows rows = bench_support::music_query::run_on(graph, "MATCH ()-[r:SIMILAR_TO]->() RETURN count(r)");
  return static_cast<std::uint64_t>(rows.at(0).at(0).as_int64());
}

// The seconds LOAD CSV takes to add the relationships of `path` to a copy of `base`, and the
// relationships the copy then holds.
std::pair<double, std::uint64_t> load_with_cypher(const DirGraph& base, const fs::path& path) {
  DirGraph graph = *base.clone();
  QueryParams params;
  params["path"] = Value::string(path.string());
  ombrel::graph::session::ExecuteOptions options;
  options.params = params;
  options.csv_import = ombrel::graph::languages::cypher::executor::load_csv::Unrestricted{};
  bool loaded = false;
  const double seconds =
      bench_support::seconds_of([&] { loaded = ombrel::graph::session::execute_mut(graph, kLoadSimilar, options).has_value(); });
  return {seconds, loaded ? similar_in(graph) : 0};
}

std::pair<double, std::uint64_t> load_with_specs(const DirGraph& base) {
  DirGraph graph = *base.clone();
  auto specs = similar_specs();
  bool loaded = false;
  const double seconds = bench_support::seconds_of(
      [&] { loaded = ombrel::graph::mutation::add_edges_from_specs(graph, std::move(specs)).has_value(); });
  return {seconds, loaded ? similar_in(graph) : 0};
}

void bench_load_csv_relationships(benchmark::State& state) {
  const fs::path dir = *ombrel::graph::io::create_spill_dir("ombrel_load_csv_relationships_bench_");
  const fs::path file = dir / "similar.csv";
  const fs::path half = dir / "half.csv";
  write_similar_csv(file, kTracks);
  write_similar_csv(half, kTracks / 2);
  const std::shared_ptr<DirGraph> base = keyed_music::build(kTracks, 0);
  const auto edges = static_cast<std::uint64_t>(kTracks * kSimilarPerTrack);
  if (load_with_cypher(*base, file).second != edges || load_with_specs(*base).second != edges ||
      load_with_cypher(*base, half).second != edges / 2) {
    state.SkipWithError("the loads disagree");
  }
  constexpr int kLoadRounds = 3;
  std::pair<double, double> best;
  double best_half = 1e9;
  for (auto _ : state) {
    best = bench_support::best_measured(
        kLoadRounds, [](auto& timed) { return timed(); }, [&] { return load_with_cypher(*base, file).first; },
        [&] { return load_with_specs(*base).first; });
    for (int r = 0; r < kLoadRounds; ++r) best_half = std::min(best_half, load_with_cypher(*base, half).first);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  state.counters["load_csv_s"] = best.first;
  state.counters["add_edges_from_specs_s"] = best.second;
  state.counters["FIGURE_load_csv_relationships_growth"] = best.first / best_half;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_load_csv_relationships_vs_bulk"] = best.first / best.second;
}
BENCHMARK(bench_load_csv_relationships)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::string kByArtistNode =
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, avg(t.energy) AS e, count(t) AS n WHERE n >= 5 "
    "RETURN a.number AS artist, e ORDER BY e DESC, artist LIMIT 20";
const std::string kByArtistNumber =
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a.number AS artist, avg(t.energy) AS e, count(t) AS n WHERE n >= 5 "
    "RETURN artist, e ORDER BY e DESC, artist LIMIT 20";

void bench_group_by_node(benchmark::State& state) {
  const Rows by_node = run(kByArtistNode);
  if (by_node.size() != 20 || !same_rows(by_node, run(kByArtistNumber))) {
    state.SkipWithError("grouping by the node and by its number disagree");
    return;
  }
  report_against_floor(state, library(),
                       {kByArtistNode, kByArtistNumber, "by_node_ms", "by_int_ms", "FIGURE_group_by_node_vs_by_int",
                        false});
}
BENCHMARK(bench_group_by_node)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_decade_buckets(benchmark::State& state) {
  report_against_floor(state, library(),
                       {"MATCH (t:Track) RETURN (t.year / 10) * 10 AS decade, count(*) AS n ORDER BY decade",
                        "MATCH (t:Track) RETURN t.year AS year, count(*) AS n ORDER BY year", "decade_ms", "year_ms",
                        "FIGURE_decade_buckets_vs_year", false});
}
BENCHMARK(bench_decade_buckets)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_string_extremes(benchmark::State& state) {
  report_against_floor(state, library(),
                       {"MATCH (t:Track) RETURN min(t.title) AS first, max(t.path) AS last",
                        "MATCH (t:Track) RETURN min(t.year) AS first, max(t.year) AS last", "strings_ms",
                        "integers_ms", "FIGURE_string_extremes_vs_integer", false});
}
BENCHMARK(bench_string_extremes)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::string kFifteenAggregates =
    "MATCH (t:Track) RETURN count(*) AS n, avg(t.bpm) AS a1, min(t.bpm) AS a2, max(t.bpm) AS a3, "
    "sum(t.energy) AS a4, avg(t.energy) AS a5, min(t.danceability) AS a6, max(t.danceability) AS a7, "
    "avg(t.valence) AS a8, min(t.valence) AS a9, max(t.loudness) AS a10, avg(t.loudness) AS a11, "
    "min(t.year) AS a12, max(t.year) AS a13, count(t.rating) AS a14";

// The count, sum and extremes of one column's present cells.
template <class T>
struct ColumnFold {
  std::int64_t count = 0;
  double sum = 0;
  T least{};
  T greatest{};
};

template <class T>
ColumnFold<T> fold_column(const ombrel::graph::storage::ColumnStore& store, const char* name) {
  using ombrel::graph::storage::column_store::FixedCells;
  ColumnFold<T> fold;
  const auto slot = store.slot_of(ombrel::graph::storage::InternedKey::from_name(name));
  const auto* column = slot ? store.column(*slot) : nullptr;
  const auto* cells = column != nullptr ? std::get_if<FixedCells<T>>(&column->cells()) : nullptr;
  if (cells == nullptr) return fold;
  const std::span<const T> data = cells->data.as_slice().first(store.row_count());
  const std::span<const std::uint8_t> nulls = cells->nulls.as_slice();
  const bool may_hold_nulls = column->may_hold_nulls();
  for (std::uint32_t row = 0; row < data.size(); ++row) {
    if (may_hold_nulls && (row >= nulls.size() || nulls[row] != 0)) continue;
    const T x = data[row];
    fold.least = fold.count == 0 ? x : std::min(fold.least, x);
    fold.greatest = fold.count == 0 ? x : std::max(fold.greatest, x);
    fold.sum += static_cast<double>(x);
    ++fold.count;
  }
  return fold;
}

// The fifteen aggregates' values from the Track store's columns, folded one column at a time.
std::vector<double> fifteen_by_loop(const DirGraph& graph) {
  const auto& store = *graph.backend.column_store(ombrel::graph::storage::InternedKey::from_name("Track"));
  const auto bpm = fold_column<double>(store, "bpm");
  const auto energy = fold_column<double>(store, "energy");
  const auto dance = fold_column<double>(store, "danceability");
  const auto valence = fold_column<double>(store, "valence");
  const auto loudness = fold_column<double>(store, "loudness");
  const auto year = fold_column<std::int64_t>(store, "year");
  const auto rating = fold_column<std::int64_t>(store, "rating");
  const auto mean = [](const auto& fold) { return fold.sum / static_cast<double>(fold.count); };
  return {static_cast<double>(store.row_count()), mean(bpm), bpm.least, bpm.greatest, energy.sum, mean(energy),
          dance.least, dance.greatest, mean(valence), valence.least, loudness.greatest, mean(loudness),
          static_cast<double>(year.least), static_cast<double>(year.greatest), static_cast<double>(rating.count)};
}

bool near(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)); }

void bench_fifteen_aggregates(benchmark::State& state) {
  const Rows rows = run(kFifteenAggregates);
  const std::vector<double> looped = fifteen_by_loop(library());
  bool agree = rows.size() == 1 && rows[0].size() == looped.size();
  for (std::size_t i = 0; agree && i < looped.size(); ++i) {
    const Value& cell = rows[0][i];
    const double value = cell.is(ombrel::datatypes::Kind::Int64) ? static_cast<double>(cell.as_int64())
                         : cell.is(ombrel::datatypes::Kind::Float64) ? cell.as_float64()
                                                                     : -1e300;
    agree = near(value, looped[i]);
  }
  if (!agree) {
    state.SkipWithError("the query and the loop over the columns disagree");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_thread_cpu_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(run(kFifteenAggregates)); },
        [&] { benchmark::DoNotOptimize(fifteen_by_loop(library())); });
  }
  state.counters["fifteen_ms"] = best.first * 1e3;
  state.counters["loop_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_fifteen_aggregates_vs_loop"] = best.first / best.second;
}
BENCHMARK(bench_fifteen_aggregates)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_collect_unwind(benchmark::State& state) {
  report_against_floor(
      state, library(),
      {"MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS energies UNWIND energies AS e "
       "RETURN a.name AS artist, max(e) - min(e) AS range ORDER BY range DESC, artist LIMIT 10",
       "MATCH (a:Artist)<-[:BY]-(t:Track) RETURN a.name AS artist, max(t.energy) - min(t.energy) AS range "
       "ORDER BY range DESC, artist LIMIT 10",
       "collect_unwind_ms", "direct_ms", "FIGURE_collect_unwind_vs_direct", true});
}
BENCHMARK(bench_collect_unwind)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
