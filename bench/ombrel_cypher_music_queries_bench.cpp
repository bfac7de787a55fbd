// Query shapes a user of the music graph writes, through execute_read with the default options,
// on a generated library of 100,000 Track nodes and about 2,000,000 relationships (memory
// storage), each against its floor in the same run; the least of a few alternated rounds in
// processor time of the calling thread (the queries stay on it).
// FIGURE_group_count_node_vs_count_star: tracks per genre with their mean energy counted as
// count(t) over the same query with count(*) (goal at most 1.3); beside it the peak memory
// growth of each, measured in a child process (goal: count(t) within 1.2 times count(*)).
// FIGURE_multi_aggregate_vs_column_pass: a RETURN of 15 aggregates over every Track against
// a hand-written pass that reads the six properties they aggregate from the Track column
// store and computes the same values (goal at most 1.5).
// FIGURE_null_count_vs_column_pass, FIGURE_case_bands_vs_column_pass,
// FIGURE_distinct_vs_column_pass, FIGURE_order_nulls_vs_column_pass: the tracks without a
// rating counted, the tracks counted in three tempo bands of a CASE WHEN, the distinct years,
// and the 25 first tracks by rating, highest first (where the unrated, null, lead), each
// against a hand-written pass that reads the same column from the Track column store track
// by track and computes the same answer (goal at most 1.5 each).
// FIGURE_with_nodes_vs_return_only: the harmonic-neighbour query carrying its nodes through
// WITH over the same query with the WITH's expression in RETURN (goal at most 1.3).
// limit group_count_node_vs_count_star <= 1.3
// limit multi_aggregate_vs_column_pass <= 1.5
// limit with_nodes_vs_return_only <= 1.3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/storage/column_store_map.hpp"
#include "support/best_of.hpp"
#include "support/child_peak.hpp"
#include "support/keyed_music_library.hpp"
#include "support/load_average.hpp"
#include "support/music_query_run.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
namespace keyed_music = bench_support::keyed_music;

const std::int64_t kTracks = bench_support::scaled<std::int64_t>(100'000, 1'000);
constexpr std::int64_t kSimilarPerTrack = 18;
constexpr int kRounds = 5;

const DirGraph& library() {
  static const std::shared_ptr<DirGraph> graph = keyed_music::build(kTracks, kSimilarPerTrack);
  return *graph;
}

using bench_support::music_query::Rows;
using bench_support::music_query::same_rows;

Rows run(const std::string& text, const ombrel::graph::session::QueryParams& params = ombrel::graph::session::no_params()) {
  return bench_support::music_query::run_on(library(), text, params);
}

const std::string kGenreCountNode =
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, avg(t.energy) AS mean_energy, count(t) AS tracks "
    "ORDER BY genre";
const std::string kGenreCountStar =
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, avg(t.energy) AS mean_energy, count(*) AS tracks "
    "ORDER BY genre";

void bench_group_count_node(benchmark::State& state) {
  const Rows node_rows = run(kGenreCountNode);
  const Rows star_rows = run(kGenreCountStar);
  if (node_rows.size() != static_cast<std::size_t>(keyed_music::kGenres) || !same_rows(node_rows, star_rows)) {
    state.SkipWithError("count(t) and count(*) disagree");
    return;
  }
  const double node_growth = cadentia::bench::child_peak_growth_mb([&] { benchmark::DoNotOptimize(run(kGenreCountNode)); });
  const double star_growth = cadentia::bench::child_peak_growth_mb([&] { benchmark::DoNotOptimize(run(kGenreCountStar)); });
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_thread_cpu_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(run(kGenreCountNode)); },
        [&] { benchmark::DoNotOptimize(run(kGenreCountStar)); });
  }
  state.counters["count_node_ms"] = best.first * 1e3;
  state.counters["count_star_ms"] = best.second * 1e3;
  state.counters["count_node_peak_growth_mb"] = node_growth;
  state.counters["count_star_peak_growth_mb"] = star_growth;
  state.counters["peak_growth_ratio"] = node_growth / std::max(star_growth, 1.0);
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_group_count_node_vs_count_star"] = best.first / best.second;
}
BENCHMARK(bench_group_count_node)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::string kFifteenAggregates =
    "MATCH (t:Track) RETURN count(t), avg(t.bpm), min(t.bpm), max(t.bpm), avg(t.energy), min(t.energy), "
    "max(t.energy), avg(t.danceability), max(t.danceability), avg(t.valence), min(t.valence), avg(t.loudness), "
    "min(t.loudness), min(t.year), max(t.year)";

// The floor: the six columns read from the Track column store per Track node, the same
// fifteen values folded by hand.
std::vector<double> column_pass() {
  const DirGraph& graph = library();
  const ombrel::graph::storage::ColumnStore& store =
      *graph.backend.column_store(ombrel::graph::storage::InternedKey::from_name("Track"));
  std::vector<ombrel::graph::storage::InternedKey> keys;
  for (const std::string& name : keyed_music::analysis_columns()) {
    keys.push_back(ombrel::graph::storage::InternedKey::from_name(name));
  }
  const std::size_t columns = keys.size();
  std::vector<double> sum(columns, 0.0);
  std::vector<double> low(columns, std::numeric_limits<double>::infinity());
  std::vector<double> high(columns, -std::numeric_limits<double>::infinity());
  std::int64_t count = 0;
  for (const std::uint32_t node : graph.type_indices.get("Track")->to_vec()) {
    const std::uint32_t row = *graph.backend.node_weight(node)->properties.columnar_row();
    ++count;
    for (std::size_t c = 0; c < columns; ++c) {
      const auto value = store.get_cow(row, keys[c]);
      const double x = value->is(ombrel::datatypes::Kind::Int64) ? static_cast<double>(value->as_int64())
                                                                   : value->as_float64();
      sum[c] += x;
      low[c] = std::min(low[c], x);
      high[c] = std::max(high[c], x);
    }
  }
  const double n = static_cast<double>(count);
  return {n,       sum[0] / n, low[0],     high[0], sum[1] / n, low[1], high[1], sum[2] / n,
          high[2], sum[3] / n, low[3],     sum[4] / n, low[4],  low[5], high[5]};
}

bool close_to(const std::vector<Value>& row, const std::vector<double>& expected) {
  if (row.size() != expected.size()) return false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const double x = row[i].is(ombrel::datatypes::Kind::Int64) ? static_cast<double>(row[i].as_int64())
                                                                 : row[i].as_float64();
    if (std::abs(x - expected[i]) > 1e-9 * std::max(1.0, std::abs(expected[i]))) return false;
  }
  return true;
}

void bench_multi_aggregate(benchmark::State& state) {
  const Rows rows = run(kFifteenAggregates);
  if (rows.size() != 1 || !close_to(rows.front(), column_pass())) {
    state.SkipWithError("the aggregates differ from the column pass");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_thread_cpu_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(run(kFifteenAggregates)); },
        [&] { benchmark::DoNotOptimize(column_pass()); });
  }
  state.counters["aggregates_ms"] = best.first * 1e3;
  state.counters["column_pass_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_multi_aggregate_vs_column_pass"] = best.first / best.second;
}
BENCHMARK(bench_multi_aggregate)->Unit(benchmark::kMillisecond)->Iterations(1);

// Calls `visit` with each Track's cell of column `name` (none where the track lacks it), read
// from the Track column store track by track as the column pass above reads them.
template <class Visit>
void for_each_track_cell(const std::string& name, Visit&& visit) {
  const DirGraph& graph = library();
  const auto key = ombrel::graph::storage::InternedKey::from_name(name);
  const ombrel::graph::storage::ColumnStore& store = *graph.backend.column_store(
      ombrel::graph::storage::InternedKey::from_name("Track"));
  for (const std::uint32_t node : graph.type_indices.get("Track")->to_vec()) {
    const std::uint32_t row = *graph.backend.node_weight(node)->properties.columnar_row();
    visit(node, store.get_cow(row, key));
  }
}

// The best alternated rounds of `query` and of `floor`, reported as `figure` with both times.
template <class Floor>
void report_vs_floor(benchmark::State& state, const char* figure, const std::string& query, Floor&& floor) {
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_thread_cpu_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(run(query)); }, [&] { benchmark::DoNotOptimize(floor()); });
  }
  state.counters["query_ms"] = best.first * 1e3;
  state.counters["column_pass_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters[figure] = best.first / best.second;
}

// Whether column `column` of `rows` holds exactly `values`, in order.
bool int_column_is(const Rows& rows, std::size_t column, const std::vector<std::int64_t>& values) {
  if (rows.size() != values.size()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!(rows[i][column] == Value::int64(values[i]))) return false;
  }
  return true;
}

const std::string kUnratedCount = "MATCH (t:Track) WHERE t.rating IS NULL RETURN count(*) AS unrated";

std::int64_t unrated_pass() {
  std::int64_t unrated = 0;
  for_each_track_cell("rating", [&](std::uint32_t, const std::optional<Value>& cell) { unrated += !cell.has_value(); });
  return unrated;
}

void bench_null_count(benchmark::State& state) {
  const Rows rows = run(kUnratedCount);
  if (rows.size() != 1 || !(rows[0][0] == Value::int64(unrated_pass()))) {
    state.SkipWithError("the count differs from the column pass");
    return;
  }
  report_vs_floor(state, "FIGURE_null_count_vs_column_pass", kUnratedCount, unrated_pass);
}
BENCHMARK(bench_null_count)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::string kTempoBands =
    "MATCH (t:Track) RETURN CASE WHEN t.bpm < 110 THEN 'slow' WHEN t.bpm < 125 THEN 'steady' ELSE 'fast' END AS band, "
    "count(*) AS tracks ORDER BY band";

// The band counts in the query's row order: fast, slow, steady.
std::vector<std::int64_t> band_pass() {
  std::vector<std::int64_t> counts(3, 0);
  for_each_track_cell("bpm", [&](std::uint32_t, const std::optional<Value>& cell) {
    const double bpm = cell->as_float64();
    ++counts[bpm < 110 ? 1 : (bpm < 125 ? 2 : 0)];
  });
  return counts;
}

void bench_case_bands(benchmark::State& state) {
  if (!int_column_is(run(kTempoBands), 1, band_pass())) {
    state.SkipWithError("the bands differ from the column pass");
    return;
  }
  report_vs_floor(state, "FIGURE_case_bands_vs_column_pass", kTempoBands, band_pass);
}
BENCHMARK(bench_case_bands)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::string kDistinctYears = "MATCH (t:Track) RETURN DISTINCT t.year AS year";

// The distinct years in order of first appearance.
std::vector<std::int64_t> distinct_year_pass() {
  std::vector<std::int64_t> years;
  std::unordered_set<std::int64_t> seen;
  for_each_track_cell("year", [&](std::uint32_t, const std::optional<Value>& cell) {
    if (seen.insert(cell->as_int64()).second) years.push_back(cell->as_int64());
  });
  return years;
}

void bench_distinct(benchmark::State& state) {
  if (!int_column_is(run(kDistinctYears), 0, distinct_year_pass())) {
    state.SkipWithError("the years differ from the column pass");
    return;
  }
  report_vs_floor(state, "FIGURE_distinct_vs_column_pass", kDistinctYears, distinct_year_pass);
}
BENCHMARK(bench_distinct)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr std::size_t kTopRated = 25;
const std::string kTopByRating =
    "MATCH (t:Track) RETURN t.content_hash AS id, t.rating AS rating ORDER BY rating DESC, id LIMIT 25";

// The 25 first (rating, hash) pairs by rating, highest first with the unrated (null) first of
// all, then by hash; the hash is the Track's id, read from the store's id column.
std::vector<std::pair<std::optional<std::int64_t>, std::string_view>> top_rated_pass() {
  const DirGraph& graph = library();
  const ombrel::graph::storage::ColumnStore& store =
      *graph.backend.column_store(ombrel::graph::storage::InternedKey::from_name("Track"));
  using Entry = std::pair<std::optional<std::int64_t>, std::string_view>;
  std::vector<Entry> entries;
  for_each_track_cell("rating", [&](std::uint32_t node, const std::optional<Value>& cell) {
    const std::uint32_t row = *graph.backend.node_weight(node)->properties.columnar_row();
    entries.emplace_back(cell ? std::optional(cell->as_int64()) : std::nullopt,
                         *store.id_column()->text_at(row));
  });
  const auto first = [](const Entry& a, const Entry& b) {
    if (a.first != b.first) return !a.first || (b.first && *a.first > *b.first);
    return a.second < b.second;
  };
  const std::size_t kept = std::min(kTopRated, entries.size());
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end(), first);
  entries.resize(kept);
  return entries;
}

void bench_order_nulls(benchmark::State& state) {
  const Rows rows = run(kTopByRating);
  const auto top = top_rated_pass();
  bool same = rows.size() == top.size();
  for (std::size_t i = 0; same && i < rows.size(); ++i) {
    same = rows[i][0] == Value::string(top[i].second) &&
           (top[i].first ? rows[i][1] == Value::int64(*top[i].first) : rows[i][1].is_null());
  }
  if (!same) {
    state.SkipWithError("the order differs from the column pass");
    return;
  }
  report_vs_floor(state, "FIGURE_order_nulls_vs_column_pass", kTopByRating, top_rated_pass);
}
BENCHMARK(bench_order_nulls)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::string kNeighbourMatch =
    "MATCH (t:Track {content_hash: $h})-[:IN_KEY]->(:Key)-[:CAMELOT_ADJACENT]->(k:Key)<-[:IN_KEY]-(c:Track) "
    "WHERE c.bpm >= t.bpm * 0.96 AND c.bpm <= t.bpm * 1.04 ";
const std::string kNeighboursThroughWith =
    kNeighbourMatch +
    "WITH c, k, abs(c.bpm - t.bpm) AS dbpm RETURN c.content_hash AS id, c.title AS title, c.bpm AS bpm, "
    "k.camelot AS camelot, dbpm ORDER BY dbpm, id";
const std::string kNeighboursInReturn =
    kNeighbourMatch +
    "RETURN c.content_hash AS id, c.title AS title, c.bpm AS bpm, k.camelot AS camelot, abs(c.bpm - t.bpm) AS dbpm "
    "ORDER BY dbpm, id";

void bench_with_nodes(benchmark::State& state) {
  ombrel::graph::session::QueryParams params;
  params["h"] = Value::string(keyed_music::hash_text(12'345 % kTracks));
  const Rows with_rows = run(kNeighboursThroughWith, params);
  const Rows return_rows = run(kNeighboursInReturn, params);
  if (with_rows.size() < static_cast<std::size_t>(kTracks / 100) || !same_rows(with_rows, return_rows)) {
    std::fprintf(stderr, "rows through WITH %zu, rows of the RETURN alone %zu\n", with_rows.size(), return_rows.size());
    state.SkipWithError("the two forms disagree");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_thread_cpu_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(run(kNeighboursThroughWith, params)); },
        [&] { benchmark::DoNotOptimize(run(kNeighboursInReturn, params)); });
  }
  state.counters["rows"] = static_cast<double>(with_rows.size());
  state.counters["with_ms"] = best.first * 1e3;
  state.counters["return_only_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_with_nodes_vs_return_only"] = best.first / best.second;
}
BENCHMARK(bench_with_nodes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
