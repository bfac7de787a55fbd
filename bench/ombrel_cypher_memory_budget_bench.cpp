// What the memory budget lets a query hold. The string-doubling bomb
// RETURN size(reduce(s = 'x', i IN range(1, 40) | s + s)) runs under a budget of 256 MiB: the
// figure is the growth of the peak resident memory of a child process while it runs, over the
// budget (the floor); a budget that weighed only rows would let it grow to gigabytes. The
// count of a four-fold product of 90 nodes (65,610,000 rows) is measured the same way, in MB:
// a count that held the product would grow by gigabytes. Three bombs that a budget over rows
// alone let grow past it run the same way under 256 MiB, each figure the peak growth of the
// child that runs them over the budget: replace() tripling a text (string_bomb), collect of
// lists and count(DISTINCT) of lists over a product and over an UNWIND (collect_distinct_bomb,
// the largest of the four), and a CREATE of three million nodes and one of 300,000 long texts (write_bomb), which must also
// leave the graph as it was.
// limit string_bomb_peak_vs_budget <= 1.5
// limit collect_distinct_bomb_peak_vs_budget <= 1.5
// limit write_bomb_peak_vs_budget <= 1.5
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_debug.hpp"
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
constexpr const char* kReplaceBomb = "RETURN size(reduce(s = 'ab', i IN range(1, 40) | replace(s, 'a', 'aaa'))) AS n";
constexpr const char* kKeptBombs[] = {
    "MATCH (a:P), (b:P), (c:P), (d:P) RETURN size(collect([a, b])) AS n",
    "MATCH (a:P), (b:P), (c:P), (d:P) RETURN count(DISTINCT [a.k, b.k, c.k, d.k]) AS n",
    "UNWIND range(1, 5000000) AS i RETURN size(collect([i, i, i, i, i, i, i, i])) AS n",
    "UNWIND range(1, 5000000) AS i RETURN count(DISTINCT [i, i, i, i, i, i, i, i]) AS n",
};
// The first is stopped as its rows are made, the second, of few rows each writing 2 KiB, as
// it writes.
const std::string kWriteBombs[] = {
    "UNWIND range(1, 3000000) AS i CREATE (:N {i: i, s: 'a text long enough to live in a block of its own'})",
    fmt::format("UNWIND range(1, 300000) AS i CREATE (:N {{i: i, s: '{}' + toString(i)}})", std::string(2048, 'a')),
};

session::ExecuteOptions within_budget() {
  session::ExecuteOptions options;
  options.max_memory_mb = kBudgetMb;
  return options;
}

template <class Outcome>
bool refused_by_budget(const Outcome& outcome) {
  return !outcome && outcome.error().message().find("exceeding its memory budget of 256 MiB") != std::string::npos;
}

// Whether the bomb `text` is refused by the budget.
bool read_refused(DirGraph& graph, const char* text) {
  return refused_by_budget(session::execute_read(graph, text, within_budget()));
}

bool bomb_refused() {
  DirGraph graph;
  return read_refused(graph, kStringBomb);
}

// The growth of the child that runs `refused` over the budget, as figure `name`; an error when
// a bomb was not refused.
template <class Refused>
void report_bomb(benchmark::State& state, const char* name, Refused refused) {
  double growth = -1.0;
  for (auto _ : state) growth = cadentia::bench::child_peak_growth_mb(refused);
  if (growth < 0) {
    state.SkipWithError("a bomb was not refused by its budget, or the child could not report its peak");
    return;
  }
  state.counters[name] = growth / static_cast<double>(kBudgetMb);
  state.counters["load_average"] = bench_support::load_average();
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

void bench_string_bomb_memory(benchmark::State& state) {
  report_bomb(state, "FIGURE_string_bomb_peak_vs_budget", [] {
    DirGraph graph;
    return read_refused(graph, kReplaceBomb);
  });
}

void bench_collect_distinct_bomb_memory(benchmark::State& state) {
  DirGraph graph = product_graph();
  report_bomb(state, "FIGURE_collect_distinct_bomb_peak_vs_budget", [&] {
    for (const char* bomb : kKeptBombs) {
      if (!read_refused(graph, bomb)) return false;
    }
    return true;
  });
}

std::string graph_text(DirGraph& graph) {
  const auto read = session::execute_read(graph, "MATCH (p:P) RETURN count(*) AS c, sum(p.k) AS s", {});
  return read ? fmt::format("{} {}", ombrel::datatypes::debug_string(read->result.rows.at(0).at(0)),
                            ombrel::datatypes::debug_string(read->result.rows.at(0).at(1)))
              : read.error().message();
}

void bench_write_bomb_memory(benchmark::State& state) {
  DirGraph graph = product_graph();
  const std::string before = graph_text(graph);
  report_bomb(state, "FIGURE_write_bomb_peak_vs_budget", [&] {
    for (const std::string& bomb : kWriteBombs) {
      if (!refused_by_budget(session::execute_mut(graph, bomb, within_budget()))) return false;
    }
    return graph_text(graph) == before && graph.backend.node_count() == 90;
  });
}

}  // namespace

BENCHMARK(bench_string_bomb_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_collect_distinct_bomb_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_write_bomb_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_expression_bomb_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_cartesian_count_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
