// CREATE through a writing statement, UNWIND range(1, 100000) AS i CREATE (:T {id: i, v: i,
// s: 'x'}) by execute_mut (parse, plan, checkpoint with its undo journal, one node per row),
// against the bulk loader add_nodes of the same 100,000 rows (id, v, s) into a new type: the
// floor, which checks and stores whole columns at once. Beside the figure: the growth from
// 100,000 rows to 200,000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/data_frame.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::ColumnType;
using ombrel::datatypes::DataFrame;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
namespace session = ombrel::graph::session;

const std::int64_t kRows = bench_support::scaled<std::int64_t>(100'000, 1'000);
constexpr int kRounds = 5;

std::string create_statement(std::int64_t rows) {
  return fmt::format("UNWIND range(1, {}) AS i CREATE (:T {{id: i, v: i, s: 'x'}})", rows);
}

DataFrame rows_table(std::int64_t rows) {
  std::vector<std::optional<std::int64_t>> ids;
  std::vector<std::optional<std::string>> texts;
  for (std::int64_t i = 1; i <= rows; ++i) {
    ids.push_back(i);
    texts.emplace_back("x");
  }
  DataFrame table;
  (void)table.add_column("id", ColumnType::Int64, ids);
  (void)table.add_column("v", ColumnType::Int64, std::move(ids));
  (void)table.add_column("s", ColumnType::String, std::move(texts));
  return table;
}

bool run_create(DirGraph& graph, const std::string& statement) {
  return session::execute_mut(graph, statement, session::ExecuteOptions{}).has_value();
}

bool run_add_nodes(DirGraph& graph, DataFrame table) {
  return ombrel::graph::mutation::add_nodes(graph, std::move(table), "T", "id", std::nullopt, std::nullopt)
      .has_value();
}

// Both ways leave `rows` T nodes whose last one holds v = rows and s = 'x'.
bool holds_the_rows(const DirGraph& graph, std::int64_t rows) {
  const auto typed = graph.type_indices.get("T");
  if (!typed || typed->to_vec().size() != static_cast<std::size_t>(rows)) return false;
  const std::uint32_t last = typed->to_vec().back();
  return ombrel::graph::dir_graph::get_node_property(graph, last, "v") == Value::int64(rows) &&
         ombrel::graph::dir_graph::get_node_property(graph, last, "s") == Value::string("x");
}

// The calling thread's processor time of CREATE over `rows` rows on a fresh graph: both ways
// run on the calling thread, so its time is the least disturbed by the machine's load.
double create_seconds(std::int64_t rows) {
  const std::string statement = create_statement(rows);
  DirGraph graph;
  return bench_support::thread_cpu_seconds_of([&] { benchmark::DoNotOptimize(run_create(graph, statement)); });
}

double add_nodes_seconds(std::int64_t rows) {
  DirGraph graph;
  DataFrame table = rows_table(rows);
  return bench_support::thread_cpu_seconds_of([&] { benchmark::DoNotOptimize(run_add_nodes(graph, std::move(table))); });
}

void bench_create_unwind_vs_add_nodes(benchmark::State& state) {
  DirGraph created;
  DirGraph loaded;
  if (!run_create(created, create_statement(kRows)) || !run_add_nodes(loaded, rows_table(kRows)) ||
      !holds_the_rows(created, kRows) || !holds_the_rows(loaded, kRows)) {
    state.SkipWithError("CREATE and add_nodes disagree on the rows");
    return;
  }
  double create = 1e9;
  double floor = 1e9;
  double twice = 1e9;
  for (auto _ : state) {
    // Alternated, so that each meets the heap and the load the other met.
    for (int round = 0; round < kRounds; ++round) {
      create = std::min(create, create_seconds(kRows));
      floor = std::min(floor, add_nodes_seconds(kRows));
      twice = std::min(twice, create_seconds(2 * kRows));
    }
  }
  state.counters["FIGURE_create_unwind_vs_add_nodes"] = create / floor;
  state.counters["growth_twice_the_rows"] = twice / create;
  state.counters["create_ms"] = create * 1e3;
  state.counters["add_nodes_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

BENCHMARK(bench_create_unwind_vs_add_nodes)->Unit(benchmark::kMillisecond)->Iterations(1);
