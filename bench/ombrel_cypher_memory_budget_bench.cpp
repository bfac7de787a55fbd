// What the memory budget lets a query hold. The string-doubling bomb
// RETURN size(reduce(s = 'x', i IN range(1, 40) | s + s)) runs under a budget of 256 MiB: the
// figure is the growth of the peak resident memory of a child process while it runs, over the
// budget (the floor); a budget that weighed only rows would let it grow to gigabytes. The
// count of a four-fold product of 90 nodes (65,610,000 rows) is measured the same way, in MB:
// a count that held the product would grow by gigabytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/child_peak.hpp"
#include "support/load_average.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
namespace session = ombrel::graph::session;

constexpr std::uint64_t kBudgetMb = 256;
constexpr const char* kStringBomb = "RETURN size(reduce(s = 'x', i IN range(1, 40) | s + s)) AS n";
constexpr const char* kProductCount = "MATCH (a:P), (b:P), (c:P), (d:P) RETURN count(*) AS n";
constexpr std::int64_t kProductRows = 90LL * 90 * 90 * 90;

// Whether the bomb is refused by the budget.
bool bomb_refused() {
  DirGraph graph;
  session::ExecuteOptions options;
  options.max_memory_mb = kBudgetMb;
  const auto outcome = session::execute_read(graph, kStringBomb, options);
  return !outcome && outcome.error().message().find("exceeding its memory budget of 256 MiB") != std::string::npos;
}

void bench_expression_bomb_memory(benchmark::State& state) {
  double growth = -1.0;
  for (auto _ : state) {
    growth = cadentia::bench::child_peak_growth_mb(bomb_refused);
    if (growth < 0) {
      state.SkipWithError("the bomb was not refused by its budget, or the child could not report its peak");
      return;
    }
  }
  state.counters["FIGURE_expression_bomb_peak_vs_budget"] = growth / static_cast<double>(kBudgetMb);
  state.counters["load_average"] = bench_support::load_average();
}

DirGraph product_graph() {
  DirGraph graph;
  (void)session::execute_mut(graph, "UNWIND range(1, 90) AS i CREATE (:P {k: i})", session::ExecuteOptions{});
  return graph;
}

bool counts_the_product(DirGraph& graph) {
  const auto counted = session::execute_read(graph, kProductCount, session::ExecuteOptions{});
  return counted && counted->result.rows.at(0).at(0) == Value::int64(kProductRows);
}

void bench_cartesian_count_memory(benchmark::State& state) {
  double growth = -1.0;
  for (auto _ : state) {
    DirGraph graph = product_graph();
    growth = cadentia::bench::child_peak_growth_mb([&] { return counts_the_product(graph); });
    if (growth < 0) {
      state.SkipWithError("the count was wrong or the child could not report its peak");
      return;
    }
  }
  state.counters["FIGURE_cartesian_count_peak_mb"] = growth;
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

BENCHMARK(bench_expression_bomb_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_cartesian_count_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
