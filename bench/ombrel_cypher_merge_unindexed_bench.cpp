// MERGE without an index: UNWIND range(1, 10000) AS i MERGE (:M {k: i}) on a graph of 10,000
// other nodes, over the same statement with CREATE: the floor, which looks nothing up. Beside
// it the growth of the MERGE statement from 20,000 rows to 40,000, each on a fresh graph, and
// CREATE's own growth for comparison.
// limit merge_10k_vs_create_10k <= 3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::graph::dir_graph::DirGraph;
namespace session = ombrel::graph::session;

const std::int64_t kRows = bench_support::scaled<std::int64_t>(10'000, 100);
constexpr int kRounds = 3;

bool run(DirGraph& graph, const std::string& statement) {
  return session::execute_mut(graph, statement, session::ExecuteOptions{}).has_value();
}

// A graph of 10,000 O nodes, which the MERGE of M nodes must not look through.
DirGraph other_nodes() {
  DirGraph graph;
  (void)run(graph, "UNWIND range(1, 10000) AS i CREATE (:O {k: i})");
  return graph;
}

std::string statement(const char* verb, std::int64_t rows) {
  return fmt::format("UNWIND range(1, {}) AS i {} (:M {{k: i}})", rows, verb);
}

double seconds_of(const char* verb, std::int64_t rows, bool with_others) {
  DirGraph graph = with_others ? other_nodes() : DirGraph();
  const std::string text = statement(verb, rows);
  return bench_support::thread_cpu_seconds_of([&] { benchmark::DoNotOptimize(run(graph, text)); });
}

// MERGE finds what an earlier MERGE made: the second run over the same rows creates nothing.
bool merge_is_idempotent() {
  DirGraph graph = other_nodes();
  const std::string text = statement("MERGE", 1000);
  if (!run(graph, text) || !run(graph, text)) return false;
  const auto counted = session::execute_read(graph, "MATCH (m:M) RETURN count(m)", session::ExecuteOptions{});
  return counted && counted->result.rows.at(0).at(0).as_int64() == 1000;
}

void bench_merge_without_index(benchmark::State& state) {
  if (!merge_is_idempotent()) {
    state.SkipWithError("a repeated MERGE created its nodes again");
    return;
  }
  double merge = 1e9, create = 1e9, small = 1e9, large = 1e9, create_small = 1e9, create_large = 1e9;
  for (auto _ : state) {
    // Alternated, so that each meets the heap and the load the other met.
    for (int round = 0; round < kRounds; ++round) {
      merge = std::min(merge, seconds_of("MERGE", kRows, true));
      create = std::min(create, seconds_of("CREATE", kRows, true));
      small = std::min(small, seconds_of("MERGE", 2 * kRows, false));
      large = std::min(large, seconds_of("MERGE", 4 * kRows, false));
      create_small = std::min(create_small, seconds_of("CREATE", 2 * kRows, false));
      create_large = std::min(create_large, seconds_of("CREATE", 4 * kRows, false));
    }
  }
  state.counters["FIGURE_merge_10k_vs_create_10k"] = merge / create;
  state.counters["FIGURE_merge_doubling"] = large / small;
  state.counters["create_doubling"] = create_large / create_small;
  state.counters["merge_ms"] = merge * 1e3;
  state.counters["create_ms"] = create * 1e3;
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

BENCHMARK(bench_merge_without_index)->Unit(benchmark::kMillisecond)->Iterations(1);
