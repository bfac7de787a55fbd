// A row pipeline with no graph in it, against its floor in the same run: the least of a few
// alternated rounds in processor time of the calling thread (the query stays on it).
// FIGURE_unwind_filter_vs_loop: UNWIND range(1, 3000) AS a UNWIND range(1, 3000) AS b WITH a, b
// WHERE (a * b) % 7 = 3 RETURN count(*) (9,000,000 rows) through execute_read on an empty
// graph, over the same double loop and test written in C++ on 64-bit integers (goal at most 20).
// limit unwind_filter_vs_loop <= 20
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/music_query_run.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;

constexpr std::int64_t kSide = 3000;
constexpr int kRounds = 5;

const std::string kUnwindFilter =
    "UNWIND range(1, 3000) AS a UNWIND range(1, 3000) AS b WITH a, b WHERE (a * b) % 7 = 3 RETURN count(*) AS n";

// The pairs (a, b) of 1..side whose product leaves 3 modulo 7. `side` comes in through
// DoNotOptimize so that the count is computed at run time, not folded.
std::int64_t loop_count(std::int64_t side) {
  benchmark::DoNotOptimize(side);
  std::int64_t count = 0;
  for (std::int64_t a = 1; a <= side; ++a) {
    for (std::int64_t b = 1; b <= side; ++b) {
      if ((a * b) % 7 == 3) ++count;
    }
  }
  return count;
}

void bench_unwind_filter(benchmark::State& state) {
  const DirGraph graph;
  const auto rows = bench_support::music_query::run_on(graph, kUnwindFilter);
  const std::int64_t expected = loop_count(kSide);
  if (rows.size() != 1 || rows[0].size() != 1 || !(rows[0][0] == Value::int64(expected))) {
    std::fprintf(stderr, "the pipeline does not count %lld pairs\n", static_cast<long long>(expected));
    state.SkipWithError("the pipeline and the loop disagree");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_thread_cpu_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(bench_support::music_query::run_on(graph, kUnwindFilter)); },
        [&] { benchmark::DoNotOptimize(loop_count(kSide)); });
  }
  state.counters["pipeline_ms"] = best.first * 1e3;
  state.counters["loop_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_unwind_filter_vs_loop"] = best.first / best.second;
}
BENCHMARK(bench_unwind_filter)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
