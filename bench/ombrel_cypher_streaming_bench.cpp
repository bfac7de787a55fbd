// The streaming operators of the executor, each against its floor in the same run.
// FIGURE_stream_aggregate_vs_hashmap: RETURN r.g, count(*), sum(r.x) through the one-pass
// aggregation over 1,000,000 rows (each projecting r as a map of an Int64 g with 1,000
// distinct values and an Int64 x) over a hand-written loop that reads the same values into a
// std::unordered_map<Value, (count, sum)> hashed by KeyedValueHash (goal at most 3).
// FIGURE_heap_top_k_vs_partial_sort: TopKCollector with k = 10 over 1,000,000 Float64 keys
// (payload: the row position) over std::partial_sort_copy of the same key values by their
// numbers (goal at most 1.5); bare_doubles_ms times it over a plain array of the doubles.
// load_csv_batches_growth (a counter, not a figure): LOAD CSV WITH HEADERS ... RETURN row through
// execute_with_cap over 400,000 file rows against 200,000, run batch by batch (about 2).
// limit heap_top_k_vs_partial_sort <= 1.5
// limit stream_aggregate_vs_hashmap <= 3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value_hash.hpp"
#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/ordering.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/aggregate.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

namespace cypher = ombrel::graph::languages::cypher;
namespace aggregate = cypher::executor::stream::aggregate;
using cypher::ResultRow;
using ombrel::datatypes::PropMap;
using ombrel::datatypes::Value;

const std::size_t kRows = bench_support::scaled<std::size_t>(1'000'000, 10'000);
constexpr std::int64_t kGroups = 1000;
constexpr std::size_t kTopK = 10;
constexpr int kRounds = 5;

// Each call builds a fresh set, because both aggregation roads consume the rows they are given.
// The values depend on the row number alone, so separate calls give equal input.
std::vector<ResultRow> rows_projecting_r() {
  std::vector<ResultRow> rows(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    const auto n = static_cast<std::int64_t>(i);
    // 7919 and 1000 share no factor, so a run of 1,000 consecutive rows meets each of the 1,000
    // groups once, in a scattered order: rows 0, 1 and 2 fall in groups 0, 919 and 838. x cycles
    // through 0 to 100.
    rows[i].projected.insert("r", Value::map(PropMap::from_borrowed({{"g", Value::int64(n * 7919 % kGroups)},
                                                                      {"x", Value::int64(n % 101)}})));
  }
  return rows;
}

// (g, count, sum) per group, in the order of first appearance.
using GroupTotals = std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>;

// Running totals of one group, plus the rank at which its key was first met, since the map's own
// iteration order is unspecified.
struct CountSum {
  std::int64_t count = 0;
  std::int64_t sum = 0;
  std::size_t order = 0;
};

// Takes the rows by value, so a timed call that moves them in also pays for destroying them. The
// lookups are dereferenced unchecked: a row must project r as a map holding Int64 g and x.
GroupTotals hashmap_totals(std::vector<ResultRow> rows) {
  std::unordered_map<Value, CountSum, ombrel::datatypes::KeyedValueHash> groups;
  for (const ResultRow& row : rows) {
    const PropMap& r = row.projected.get("r")->as_map();
    // groups.size() is read before the insertion, so the first new key gets order 0 and the next
    // one 1. For a key already present the fresh CountSum is dropped and the stored order stays.
    auto [at, added] = groups.try_emplace(*r.get("g"), CountSum{0, 0, groups.size()});
    ++at->second.count;
    at->second.sum += r.get("x")->as_int64();
  }
  // The orders run from 0 to size - 1 without gaps or repeats, so each slot is filled exactly once
  // and the result can be compared element by element with the streamed totals.
  GroupTotals totals(groups.size());
  for (const auto& [g, cs] : groups) totals[cs.order] = {g.as_int64(), cs.count, cs.sum};
  return totals;
}

// Holds the parsed RETURN clause and its split into keys and aggregates, so that a timed call
// covers the aggregation and not the parsing.
class StreamingBench {
 public:
  // A failed parse leaves clause_ empty and a failed split leaves split_ at its default. Neither
  // is reported here; the benchmark compares the totals with the hash map's before it times
  // anything.
  StreamingBench() {
    auto query = cypher::parser::parse_cypher("RETURN r.g AS g, count(*) AS c, sum(r.x) AS s");
    if (query) clause_ = std::get<cypher::ast::ReturnClause>(query->clauses.at(0).form);
    split_ = aggregate::split_items(clause_.items).value_or(aggregate::ItemSplit{});
  }

  // A failure in opening or draining the stream returns empty totals, which can't equal the
  // kGroups entries the benchmark expects, so it shows up as a mismatch.
  GroupTotals streamed_totals(std::vector<ResultRow> rows) const {
    const aggregate::AggregationClause clause{clause_.items, false, std::nullopt};
    auto stream = aggregate::apply(executor_, cypher::executor::stream::RowStream::from_vec(std::move(rows), {}),
                                   clause, split_.key_items, split_.agg_items, split_.specs);
    GroupTotals totals;
    if (!stream) return totals;
    auto out = stream->drain();
    if (!out) return totals;
    for (const ResultRow& row : *out) {
      // The names g, c and s are the aliases in the query text parsed by the constructor; the two
      // must change together.
      totals.emplace_back(row.projected.get("g")->as_int64(), row.projected.get("c")->as_int64(),
                          row.projected.get("s")->as_int64());
    }
    return totals;
  }

 private:
  // Members are initialised in declaration order, and executor_ is built from graph_ and params_,
  // so both must stay above it.
  ombrel::graph::dir_graph::DirGraph graph_;
  cypher::executor::QueryParams params_;
  cypher::executor::CypherExecutor executor_ =
      cypher::executor::CypherExecutor::with_params(graph_, params_, std::nullopt);
  cypher::ast::ReturnClause clause_;
  aggregate::ItemSplit split_;
};

void bench_stream_aggregate(benchmark::State& state) {
  const StreamingBench bench;
  const GroupTotals expected = hashmap_totals(rows_projecting_r());
  // The comparison is order-sensitive: the stream has to emit its groups in order of first
  // appearance as well as with the right counts and sums.
  if (expected.size() != kGroups || bench.streamed_totals(rows_projecting_r()) != expected) {
    state.SkipWithError("the streaming aggregation gives other groups than the hash-map loop");
    return;
  }
  double best_stream = 1e9;
  double best_floor = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Rows are built outside the timed lambdas and rebuilt for the floor, because the first call
      // has moved them away. Running both roads in each round exposes them to similar machine
      // load.
      auto rows = rows_projecting_r();
      best_stream = std::min(best_stream, bench_support::seconds_of([&] {
                               benchmark::DoNotOptimize(bench.streamed_totals(std::move(rows)));
                             }));
      rows = rows_projecting_r();
      best_floor = std::min(best_floor, bench_support::seconds_of(
                                            [&] { benchmark::DoNotOptimize(hashmap_totals(std::move(rows))); }));
    }
  }
  state.counters["stream_ms"] = best_stream * 1e3;
  state.counters["floor_ms"] = best_floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_stream_aggregate_vs_hashmap"] = best_stream / best_floor;
}
BENCHMARK(bench_stream_aggregate)->Unit(benchmark::kMillisecond)->Iterations(1);

// The fixed seed makes the generator yield the same sequence on each run, and no key is null or
// NaN, so the plain comparisons below order them consistently.
std::vector<Value> random_float_keys() {
  std::mt19937_64 random(66);
  std::uniform_real_distribution<double> score(0.0, 1.0);
  std::vector<Value> keys;
  keys.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) keys.push_back(Value::float64(score(random)));
  return keys;
}

// Returns the positions of the kTopK greatest keys, greatest first. There is one sort column, so
// each row's keys are a one-element span over the vector in place.
std::vector<std::uint64_t> collector_top(const std::vector<Value>& keys) {
  cypher::executor::TopKCollector<std::uint64_t> collector({{.ascending = false, .nulls_last = false}}, kTopK);
  const Value* key = keys.data();
  const std::uint64_t count = keys.size();
  for (std::uint64_t i = 0; i < count; ++i) collector.push(std::span(key + i, 1), i, i);
  std::vector<std::uint64_t> positions;
  // into_sorted is called on an rvalue, which gives up the collector; it must come after the last
  // push.
  for (const auto& [sort_keys, position] : std::move(collector).into_sorted()) positions.push_back(position);
  return positions;
}

// The output's size sets how many keys are kept, and partial_sort_copy leaves them sorted by the
// comparator, so the result lines up with the collector's order.
std::vector<Value> partial_sort_top(const std::vector<Value>& keys) {
  std::vector<Value> top(kTopK);
  std::partial_sort_copy(keys.begin(), keys.end(), top.begin(), top.end(),
                         [](const Value& a, const Value& b) { return a.as_float64() > b.as_float64(); });
  return top;
}

std::vector<double> partial_sort_doubles(const std::vector<double>& scores) {
  std::vector<double> top(kTopK);
  std::partial_sort_copy(scores.begin(), scores.end(), top.begin(), top.end(), std::greater<>());
  return top;
}

void bench_heap_top_k(benchmark::State& state) {
  const std::vector<Value> keys = random_float_keys();
  std::vector<double> scores;
  scores.reserve(keys.size());
  for (const Value& key : keys) scores.push_back(key.as_float64());
  std::vector<double> kept;
  // Positions are turned back into scores, so the check compares key values in order and would
  // accept either position of two equal keys.
  for (const std::uint64_t position : collector_top(keys)) kept.push_back(scores[position]);
  std::vector<double> floor_kept;
  for (const Value& key : partial_sort_top(keys)) floor_kept.push_back(key.as_float64());
  if (kept != floor_kept || kept != partial_sort_doubles(scores)) {
    state.SkipWithError("the collector keeps other keys than partial_sort_copy");
    return;
  }
  std::pair<double, double> best;
  double bare = 0;
  for (auto _ : state) {
    best = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(collector_top(keys)); },
        [&] { benchmark::DoNotOptimize(partial_sort_top(keys)); });
    // Timed apart with an empty second callable, so only the first time is used and the figure's
    // two sides are unaffected.
    bare = bench_support::best_seconds(
               kRounds, [&] { benchmark::DoNotOptimize(partial_sort_doubles(scores)); }, [] {})
               .first;
  }
  state.counters["collector_ms"] = best.first * 1e3;
  state.counters["bare_doubles_ms"] = bare * 1e3;
  state.counters["floor_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_heap_top_k_vs_partial_sort"] = best.first / best.second;
}
BENCHMARK(bench_heap_top_k)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::size_t kCsvRows = bench_support::scaled<std::size_t>(400'000, 4'000);

// Binary mode keeps each line ending a single \n on any platform. Row 13, for example, becomes
// "13,Track 2944,genre13". The stream closes on return, so the file is complete before it is read.
void write_csv(const std::filesystem::path& path, std::size_t rows) {
  std::ofstream out(path, std::ios::binary);
  out << "id,title,genre\n";
  for (std::size_t i = 0; i < rows; ++i) out << fmt::format("{},Track {},genre{}\n", i, i * 7919 % 100'003, i % 31);
}

// The rows LOAD CSV of `path` gives with a per-row RETURN: run batch by batch.
std::size_t load_csv_rows(const std::filesystem::path& path) {
  // Each call starts from an empty graph and parses anew, so the timing covers parsing, reading
  // the file and building the result. A failure gives 0, which the check before the timings
  // rejects.
  ombrel::graph::dir_graph::DirGraph graph;
  cypher::executor::QueryParams params{{"file", Value::string(path.string())}};
  auto executor = cypher::executor::CypherExecutor::with_params(graph, params, std::nullopt);
  executor.csv_import = cypher::executor::load_csv::Unrestricted{};
  auto query = cypher::parser::parse_cypher("LOAD CSV WITH HEADERS FROM $file AS row RETURN row");
  if (!query) return 0;
  auto result = executor.execute_with_cap(*query, std::nullopt);
  return result ? result->rows.size() : 0;
}

void bench_load_csv_batches(benchmark::State& state) {
  const auto dir = ombrel::graph::io::create_spill_dir("ombrel_streaming_bench_");
  if (!dir) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::filesystem::path whole = *dir / "whole.csv";
  const std::filesystem::path half = *dir / "half.csv";
  write_csv(whole, kCsvRows);
  write_csv(half, kCsvRows / 2);
  // Besides checking the counts, this reads both files once before they are timed.
  if (load_csv_rows(whole) != kCsvRows || load_csv_rows(half) != kCsvRows / 2) {
    state.SkipWithError("LOAD CSV gives another row count than the file holds");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_seconds(
        3, [&] { benchmark::DoNotOptimize(load_csv_rows(whole)); },
        [&] { benchmark::DoNotOptimize(load_csv_rows(half)); });
  }
  // The timed lambdas read these files, so the directory can go only after the loop.
  std::filesystem::remove_all(*dir);
  state.counters["load_csv_ms"] = best.first * 1e3;
  // 200 ms over 400,000 rows, for example, would be 500 ns per row.
  state.counters["ns_per_row"] = best.first * 1e9 / kCsvRows;
  state.counters["load_average"] = bench_support::load_average();
  // The whole file has twice the rows of the half, so time linear in the rows gives about 2, while
  // quadratic time would approach 4.
  state.counters["load_csv_batches_growth"] = best.first / best.second;
}
BENCHMARK(bench_load_csv_batches)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
