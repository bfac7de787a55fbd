// MERGE through execute_mut: UNWIND range(1, 100000) AS i MERGE (:T {k: i}) on a type with an
// equality index on k, each row searching the index, finding nothing and creating its node,
// against the same rows created by CREATE (the floor: MERGE adds the null check, the index
// search and a one-row CREATE per row). Beside it: the growth from half the rows to all of them
// (the index search must keep the cost linear), and CREATE's own growth for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
namespace session = ombrel::graph::session;

const std::int64_t kRows = bench_support::scaled<std::int64_t>(100'000, 1'000);
constexpr int kRounds = 3;

std::string merge_statement(std::int64_t rows) {
  return fmt::format("UNWIND range(1, {}) AS i MERGE (:T {{k: i}})", rows);
}
std::string create_statement(std::int64_t rows) {
  return fmt::format("UNWIND range(1, {}) AS i CREATE (:T {{k: i}})", rows);
}

// An empty graph whose type T has an equality index on k.
DirGraph indexed_graph() {
  DirGraph graph;
  (void)ombrel::graph::dir_graph::create_index(graph, "T", "k");
  return graph;
}

// The thread processor time of one statement on a fresh indexed graph; the nodes it created.
std::pair<double, std::uint64_t> timed_statement(const std::string& text) {
  DirGraph graph = indexed_graph();
  std::uint64_t created = 0;
  const double seconds = bench_support::thread_cpu_seconds_of([&] {
    const auto outcome = session::execute_mut(graph, text, session::ExecuteOptions{});
    if (outcome && outcome->result.mutation_stats) created = outcome->result.mutation_stats->nodes_created;
  });
  return {seconds, created};
}

// A second MERGE over the same rows must create nothing, and the index must answer for them.
bool merge_matches_through_the_index() {
  DirGraph graph = indexed_graph();
  const std::string text = merge_statement(1000);
  const auto first = session::execute_mut(graph, text, session::ExecuteOptions{});
  const auto second = session::execute_mut(graph, text, session::ExecuteOptions{});
  const auto hits = ombrel::graph::dir_graph::lookup_by_index(graph, "T", "k", Value::int64(500));
  return first && second && first->result.mutation_stats->nodes_created == 1000 &&
         second->result.mutation_stats->nodes_created == 0 && hits && hits->size() == 1;
}

void bench_merge_indexed_vs_create(benchmark::State& state) {
  if (!merge_matches_through_the_index()) state.SkipWithError("MERGE does not match through the index");
  double merge = 1e9, create = 1e9, half = 1e9, create_half = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const auto [merge_seconds, merged] = timed_statement(merge_statement(kRows));
      const auto [create_seconds, created] = timed_statement(create_statement(kRows));
      const auto [half_seconds, half_merged] = timed_statement(merge_statement(kRows / 2));
      const auto [create_half_seconds, half_created] = timed_statement(create_statement(kRows / 2));
      const auto rows_expected = static_cast<std::size_t>(kRows);
      if (merged != rows_expected || created != rows_expected || half_merged != rows_expected / 2 ||
          half_created != rows_expected / 2) {
        state.SkipWithError("a statement created the wrong number of nodes");
      }
      merge = std::min(merge, merge_seconds);
      create = std::min(create, create_seconds);
      half = std::min(half, half_seconds);
      create_half = std::min(create_half, create_half_seconds);
    }
  }
  state.counters["FIGURE_merge_indexed_vs_create"] = merge / create;
  state.counters["growth_twice_the_rows"] = merge / half;
  state.counters["create_growth_twice_the_rows"] = create / create_half;
  state.counters["merge_ns_per_row"] = merge * 1e9 / kRows;
  state.counters["create_ns_per_row"] = create * 1e9 / kRows;
  state.counters["load_average"] = bench_support::load_average();
}
BENCHMARK(bench_merge_indexed_vs_create)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
