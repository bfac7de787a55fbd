// Grouped aggregation and the fused ORDER BY top-k over 1,000,000 rows, each binding t to one
// of 1,000,000 analysed tracks in memory storage (column store, 1,000 genres), parallel work
// and lazy results off; each against its floor in the same run.
// FIGURE_grouped_agg_vs_hash_loop: RETURN t.genre, count(*), avg(t.energy) through
// execute_return_retaining over a loop that reads both properties with get_node_property and
// accumulates into an unordered_map keyed by the genre text (goal at most 3).
// FIGURE_fused_top_k_vs_heap_loop: RETURN t.title, t.energy ORDER BY t.energy DESC LIMIT 10
// through execute_fused_order_by_top_k over a loop that reads the property and keeps the ten
// best in a priority_queue (goal at most 2).
// The least of a few alternated rounds of each in processor time of the calling thread (both
// stay on it), over fresh rows made outside the timing.
// limit fused_top_k_vs_heap_loop <= 2
// limit grouped_agg_vs_hash_loop <= 3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "support/best_of.hpp"
#include "support/columnar_tracks.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

namespace cypher = ombrel::graph::languages::cypher;
using cypher::ResultRow;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::InternedKey;

const std::uint32_t kRows = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr std::uint32_t kGenres = 1'000;
constexpr std::uint64_t kTop = 10;
constexpr int kRounds = 5;

const DirGraph& analysed_tracks() {
  static const std::unique_ptr<DirGraph> graph = bench_support::columnar_tracks(kRows, 7, kGenres);
  return *graph;
}

std::vector<ResultRow> rows_binding_tracks() {
  std::vector<ResultRow> rows(kRows);
  for (std::uint32_t i = 0; i < kRows; ++i) rows[i].nodes.insert("t", i);
  return rows;
}

cypher::ast::ReturnClause return_clause(const std::string& items) {
  auto query = cypher::parser::parse_cypher("MATCH (t) RETURN " + items);
  if (!query) return {};
  return std::get<cypher::ast::ReturnClause>(query->clauses.at(1).form);
}

// The fastest of kRounds timed runs of `work` and of `floor`, each over fresh rows made outside
// the timing and released inside it.
template <class Work, class Floor>
std::pair<double, double> best_over_fresh_rows(Work&& work, Floor&& floor) {
  double best_work = 1e9;
  double best_floor = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto rows = rows_binding_tracks();
    best_work = std::min(best_work, bench_support::thread_cpu_seconds_of([&] { benchmark::DoNotOptimize(work(std::move(rows))); }));
    rows = rows_binding_tracks();
    best_floor =
        std::min(best_floor, bench_support::thread_cpu_seconds_of([&] { benchmark::DoNotOptimize(floor(std::move(rows))); }));
  }
  return {best_work, best_floor};
}

class AggregationBench {
 public:
  AggregationBench() {
    executor_.parallel = false;
    executor_.lazy_results = false;
  }
  std::vector<ResultRow> grouped(const cypher::ast::ReturnClause& clause, std::vector<ResultRow> rows) const {
    auto result = executor_.execute_return_retaining(clause, cypher::ResultSet{std::move(rows), {}, {}}, {});
    return result ? std::move(result->rows) : std::vector<ResultRow>{};
  }
  std::vector<ResultRow> top_k(const cypher::ast::ReturnClause& clause, std::span<const cypher::ast::FusedSortKey> keys,
                               std::vector<ResultRow> rows) const {
    auto result = executor_.execute_fused_order_by_top_k(clause.items, keys, kTop,
                                                          cypher::ResultSet{std::move(rows), {}, {}});
    return result ? std::move(result->rows) : std::vector<ResultRow>{};
  }

 private:
  cypher::executor::QueryParams params_;
  cypher::executor::CypherExecutor executor_ =
      cypher::executor::CypherExecutor::with_params(analysed_tracks(), params_, std::nullopt);
};

struct GenreTotals {
  std::int64_t count = 0;
  double energy = 0;
};

// The floor of the grouping: both properties read per row, totals per genre text.
std::unordered_map<std::string, GenreTotals> hash_loop(std::vector<ResultRow> rows) {
  const DirGraph& graph = analysed_tracks();
  const InternedKey genre = InternedKey::from_name("genre");
  const InternedKey energy = InternedKey::from_name("energy");
  std::unordered_map<std::string, GenreTotals> totals;
  for (const ResultRow& row : rows) {
    const std::uint32_t node = *row.nodes.get("t");
    const auto genre_value = graph.backend.get_node_property(node, genre);
    const auto energy_value = graph.backend.get_node_property(node, energy);
    GenreTotals& into = totals[std::string(genre_value->as_string())];
    ++into.count;
    into.energy += energy_value->as_float64();
  }
  return totals;
}

// The floor of the top-k: the energy read per row, the ten best kept in a min-heap.
std::vector<std::pair<double, std::uint32_t>> heap_loop(std::vector<ResultRow> rows) {
  const DirGraph& graph = analysed_tracks();
  const InternedKey energy = InternedKey::from_name("energy");
  using Entry = std::pair<double, std::uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> best;
  for (const ResultRow& row : rows) {
    const std::uint32_t node = *row.nodes.get("t");
    const double value = graph.backend.get_node_property(node, energy)->as_float64();
    if (best.size() < kTop) {
      best.emplace(value, node);
    } else if (value > best.top().first) {
      best.pop();
      best.emplace(value, node);
    }
  }
  std::vector<Entry> kept;
  for (; !best.empty(); best.pop()) kept.push_back(best.top());
  std::ranges::reverse(kept);
  return kept;
}

void bench_grouped_aggregation(benchmark::State& state) {
  const AggregationBench bench;
  const auto clause = return_clause("t.genre, count(*), avg(t.energy)");
  const auto floor_totals = hash_loop(rows_binding_tracks());
  const auto grouped = bench.grouped(clause, rows_binding_tracks());
  std::int64_t counted = 0;
  for (const ResultRow& row : grouped) counted += row.projected.get("count(*)")->as_int64();
  if (floor_totals.size() != kGenres || grouped.size() != kGenres || counted != kRows) {
    state.SkipWithError("the grouping differs from the hash-map loop");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = best_over_fresh_rows([&](auto rows) { return bench.grouped(clause, std::move(rows)); }, hash_loop);
  }
  state.counters["grouped_ms"] = best.first * 1e3;
  state.counters["floor_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_grouped_agg_vs_hash_loop"] = best.first / best.second;
}
BENCHMARK(bench_grouped_aggregation)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_fused_top_k(benchmark::State& state) {
  const AggregationBench bench;
  const auto clause = return_clause("t.title, t.energy");
  const std::vector<cypher::ast::FusedSortKey> keys = {
      {clause.items.at(1).expression, false, cypher::ast::NullsPlacement::Last, 1}};
  const auto floor_best = heap_loop(rows_binding_tracks());
  const auto kept = bench.top_k(clause, keys, rows_binding_tracks());
  bool same = kept.size() == kTop;
  for (std::size_t i = 0; same && i < kTop; ++i) {
    same = kept[i].projected.get("t.energy")->as_float64() == floor_best[i].first;
  }
  if (!same) {
    state.SkipWithError("the top-k differs from the heap loop");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = best_over_fresh_rows([&](auto rows) { return bench.top_k(clause, keys, std::move(rows)); }, heap_loop);
  }
  state.counters["top_k_ms"] = best.first * 1e3;
  state.counters["floor_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_fused_top_k_vs_heap_loop"] = best.first / best.second;
}
BENCHMARK(bench_fused_top_k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
