// The fused node-scan aggregate MATCH (t:Track) RETURN t.genre, count(*), avg(t.bpm) over
// 1,000,000 memory-storage tracks, against its floors in the same run.
// FIGURE_node_scan_agg_vs_loop: the sequential fused scan over a hand-written loop that reads
// genre and bpm from the type's column store into a std::unordered_map (the best of five rounds
// of the calling thread's processor time; goal at most 2).
// FIGURE_node_scan_agg_parallel_speedup: the sequential scan's wall time over the partitioned
// scan's on the query pool, divided by the pool's thread count, the best of fifteen alternated
// rounds (goal at least 0.6).
// limit node_scan_agg_parallel_speedup >= 0.6 when idle
// limit node_scan_agg_vs_loop <= 2
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "ombrel/graph/core/parallel/query_pool.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "support/best_of.hpp"
#include "support/columnar_tracks.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

namespace cypher = ombrel::graph::languages::cypher;
namespace exec = cypher::executor;
using ombrel::datatypes::Kind;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::ColumnStore;
using ombrel::graph::storage::InternedKey;

const std::uint32_t kTracks = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr int kRounds = 5;
// The partitioned scan lasts a few milliseconds and ends with its slowest chunk, so one thread
// of another process taking a core for a moment stretches a whole round: more rounds, of which
// the least is kept, give it more chances to meet the machine at rest.
constexpr int kParallelRounds = 15;

const DirGraph& tracks() {
  static const auto graph = [] {
    auto made = bench_support::columnar_tracks(kTracks, 7);
    for (std::uint32_t i = 0; i < kTracks; ++i) made->type_indices.push_to_type("Track", i);
    return made;
  }();
  return *graph;
}

cypher::ast::FusedNodeScanAggregate fused_scan() {
  auto query = cypher::parser::parse_cypher("MATCH (t:Track) RETURN t.genre, count(*), avg(t.bpm)");
  if (!query) return {};
  cypher::planner::optimize_with_disabled(*query, tracks(), {}, {});
  const auto* fused = std::get_if<cypher::ast::FusedNodeScanAggregate>(&query->clauses.front().form);
  return fused != nullptr ? *fused : cypher::ast::FusedNodeScanAggregate{};
}

std::size_t run_scan(const exec::CypherExecutor& executor, const cypher::ast::FusedNodeScanAggregate& clause) {
  auto result = executor.execute_fused_node_scan_aggregate(clause.match_clause.patterns, nullptr, clause.return_clause);
  return result ? result->rows.size() : 0;
}

struct GenreTotals {
  std::uint64_t count = 0;
  double bpm_sum = 0;
  std::uint64_t bpm_count = 0;
};

std::size_t loop_groups(const DirGraph& graph) {
  const ColumnStore& store = *graph.backend.column_store(InternedKey::from_name("Track"));
  const InternedKey genre = InternedKey::from_name("genre");
  const InternedKey bpm = InternedKey::from_name("bpm");
  std::unordered_map<std::string, GenreTotals> groups;
  for (std::uint32_t i = 0; i < kTracks; ++i) {
    const std::uint32_t row = *graph.backend.node_weight(i)->properties.columnar_row();
    const auto key = store.get_cow(row, genre);
    GenreTotals& totals = groups[key && key->is(Kind::String) ? std::string(key->as_string()) : std::string()];
    ++totals.count;
    const auto tempo = store.get_cow(row, bpm);
    if (tempo && tempo->is(Kind::Float64)) {
      totals.bpm_sum += tempo->as_float64();
      ++totals.bpm_count;
    }
  }
  return groups.size();
}

void bench_node_scan_aggregate(benchmark::State& state) {
  const DirGraph& graph = tracks();
  const exec::QueryParams params;
  auto executor = exec::CypherExecutor::with_params(graph, params, std::nullopt);
  const auto clause = fused_scan();
  if (clause.match_clause.patterns.empty() || run_scan(executor, clause) != 5 || loop_groups(graph) != 5) {
    state.SkipWithError("the query is not fused, or the scan or the loop found other than five genres");
    return;
  }
  std::pair<double, double> versus_loop;
  std::pair<double, double> parallel_wall;
  for (auto _ : state) {
    versus_loop = bench_support::best_thread_cpu_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(run_scan(executor, clause)); },
        [&] { benchmark::DoNotOptimize(loop_groups(graph)); });
    parallel_wall = bench_support::best_seconds(
        kParallelRounds,
        [&] {
          executor.parallel = true;
          benchmark::DoNotOptimize(run_scan(executor, clause));
          executor.parallel = false;
        },
        [&] { benchmark::DoNotOptimize(run_scan(executor, clause)); });
  }
  const double threads = static_cast<double>(ombrel::graph::core::parallel::pool() != nullptr ? ombrel::graph::core::parallel::pool()->worker_count() : 1);
  state.counters["scan_ms"] = versus_loop.first * 1e3;
  state.counters["loop_ms"] = versus_loop.second * 1e3;
  state.counters["parallel_ms"] = parallel_wall.first * 1e3;
  state.counters["pool_threads"] = threads;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_node_scan_agg_vs_loop"] = versus_loop.first / versus_loop.second;
  state.counters["FIGURE_node_scan_agg_parallel_speedup"] = parallel_wall.second / parallel_wall.first / threads;
}
BENCHMARK(bench_node_scan_aggregate)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
