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
// A statement of 64 MiB grows by what no charge covers, measured through the budget's own
// resident-size source, after twenty statements beside it each charged 512 MiB and freed it,
// half of them releasing the charge before they end and half as they end; the figure is its
// growth when refused over its budget (beside_frees): frees counted as its credit let it grow
// by gigabytes.
// limit budget_peak_vs_budget_beside_frees <= 1.5
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/core/budget/memory_budget.hpp"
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

// The process's resident bytes as the statements beside the growing one set them.
std::atomic<std::uint64_t> set_resident_bytes{std::uint64_t{8} << 30};
std::uint64_t read_set_resident_bytes() { return set_resident_bytes.load(); }

// The MiB a statement of `budget_mib` grows by, in steps of a MiB, before its guard refuses it,
// after the frees beside it; -1 when it grows to 64 times its budget unrefused.
double growth_refused_beside_frees_mib(std::uint64_t budget_mib) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t kCharge = std::uint64_t{512} << 20;
  using ombrel::graph::core::budget::MemoryBudget;
  const MemoryBudget growing(budget_mib, read_set_resident_bytes);
  for (int other = 0; other < 20; ++other) {
    std::optional<MemoryBudget> beside(std::in_place, 1024, read_set_resident_bytes);
    set_resident_bytes += kCharge;
    if (!beside->hold_bytes(kCharge, "collect()") || !growing.check_now("MATCH")) return -1.0;
    set_resident_bytes -= kCharge;
    if (other % 2 == 0) beside->release_bytes(kCharge);
    beside.reset();
    if (!growing.check_now("MATCH")) return -1.0;
  }
  for (std::uint64_t grown = 1; grown <= 64 * budget_mib; ++grown) {
    set_resident_bytes += kMiB;
    if (!growing.check_now("MATCH")) return static_cast<double>(grown);
  }
  return -1.0;
}

void bench_budget_beside_frees(benchmark::State& state) {
  constexpr std::uint64_t kGrowingBudgetMib = 64;
  double growth = -1.0;
  for (auto _ : state) growth = growth_refused_beside_frees_mib(kGrowingBudgetMib);
  if (growth < 0) {
    state.SkipWithError("the growing statement was never refused, or a statement beside it was");
    return;
  }
  state.counters["FIGURE_budget_peak_vs_budget_beside_frees"] = growth / static_cast<double>(kGrowingBudgetMib);
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

BENCHMARK(bench_budget_beside_frees)->Iterations(1);
BENCHMARK(bench_string_bomb_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_collect_distinct_bomb_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_write_bomb_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_expression_bomb_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_cartesian_count_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
