#pragma once
// Queries run through execute_read with the default options on a shared generated graph, for
// the query benchmarks that compare a shape with its floor in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "best_of.hpp"
#include "load_average.hpp"

namespace bench_support::music_query {

using Rows = std::vector<std::vector<ombrel::datatypes::Value>>;

// The rows of the read `text` on `graph`; aborts the benchmark when the query fails.
inline Rows run_on(const ombrel::graph::dir_graph::DirGraph& graph, const std::string& text,
                   const ombrel::graph::session::QueryParams& params = ombrel::graph::session::no_params()) {
  ombrel::graph::session::ExecuteOptions options;
  options.params = params;
  auto outcome = ombrel::graph::session::execute_read(graph, text, options);
  if (!outcome) {
    std::fprintf(stderr, "query failed: %s\n", outcome.error().message().c_str());
    std::abort();
  }
  return std::move(outcome->result.rows);
}

inline bool same_rows(const Rows& a, const Rows& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (std::size_t j = 0; j < a[i].size(); ++j) {
      if (!(a[i][j] == b[i][j])) return false;
    }
  }
  return true;
}

// A read timed against its floor: the counters of their times and of the ratio, and whether
// the two must give the same rows.
struct FloorPair {
  std::string work;
  std::string floor;
  std::string work_ms;
  std::string floor_ms;
  std::string figure;
  bool same_rows = true;
};

// Times `pair.work` against `pair.floor` on `graph`: the least of `rounds` alternated runs of
// each in processor time of the calling thread (the reads stay on it), into the counters
// `work_ms` and `floor_ms`, their ratio into `figure` and the load average beside them. When
// the pair must give the same rows and does not, skips with an error instead.
inline void report_against_floor(benchmark::State& state, const ombrel::graph::dir_graph::DirGraph& graph,
                                 const FloorPair& pair, int rounds = 5) {
  if (pair.same_rows && !same_rows(run_on(graph, pair.work), run_on(graph, pair.floor))) {
    state.SkipWithError("the query and its floor disagree");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_thread_cpu_seconds(
        rounds, [&] { benchmark::DoNotOptimize(run_on(graph, pair.work)); },
        [&] { benchmark::DoNotOptimize(run_on(graph, pair.floor)); });
  }
  state.counters[pair.work_ms] = best.first * 1e3;
  state.counters[pair.floor_ms] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters[pair.figure] = best.first / best.second;
}

}  // namespace bench_support::music_query
