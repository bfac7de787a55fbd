// The explore tool's code-graph report over a graph of functions: a growth check from 20,000
// to 40,000 Function nodes in the same run (FIGURE_explore_growth, about 2), and the report
// beside its floor, one pass over the same nodes lower-casing each title, which the ranking
// cannot do without (FIGURE_explore_vs_lowercase_pass). The best of a few alternated rounds
// of each, in processor time of the calling thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "common/text/utf8.hpp"
#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/explore/explore.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::graph::dir_graph::DirGraph;

constexpr int kRounds = 5;
const std::size_t kFunctions = bench_support::scaled<std::size_t>(20'000, 5'000);  // ten entry points in the whole graph at least

// `count` functions in 100 files, one in 1000 named like the topic, each calling the next.
std::shared_ptr<DirGraph> function_graph(std::size_t count) {
  auto graph = std::make_shared<DirGraph>();
  const std::string cypher = fmt::format(
      "UNWIND range(1, {}) AS i CREATE (:Function {{id: 'pkg::m' + toString(i % 100) + '::f' + toString(i), "
      "name: CASE WHEN i % 1000 = 0 THEN 'parse_chunk_' + toString(i) ELSE 'handler_' + toString(i) END, "
      "signature: 'fn handler(i: u32) -> Result', docstring: 'Handles one request.', "
      "file_path: 'src/m' + toString(i % 100) + '.rs', line_number: 1, end_line: 3}})",
      count);
  if (!ombrel::graph::session::execute_mut(*graph, cypher, {})) return nullptr;
  return graph;
}

std::string report(const DirGraph& graph) {
  return ombrel::graph::explore::explore_markdown(graph, "parse_chunk", {},
                                                  [](std::string_view) { return std::optional<std::string>(); });
}

// Every Function title lower-cased once.
std::size_t lowercase_pass(const DirGraph& graph) {
  const auto scope = graph.backend.begin_query();
  std::size_t bytes = 0;
  // The loop walks the view through pointers into it, so it must outlive the loop.
  const auto nodes = graph.type_indices.get("Function");
  for (const std::uint32_t node : *nodes) {
    if (const auto view = graph.backend.node_view(node)) {
      bytes += common::text::to_lower(ombrel::datatypes::raw_string(*view->title())).size();
    }
  }
  return bytes;
}

void bench_explore_growth(benchmark::State& state) {
  const auto half = function_graph(kFunctions);
  const auto whole = function_graph(2 * kFunctions);
  if (!half || !whole || report(*whole).find("## Entry points (10)") == std::string::npos) {
    state.SkipWithError("the function graph or its report is not as built");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(report(*whole));
  const auto [twice, once] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(report(*whole)); }, [&] { benchmark::DoNotOptimize(report(*half)); });
  const auto [ranked, floor] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(report(*whole)); },
      [&] { benchmark::DoNotOptimize(lowercase_pass(*whole)); });
  state.counters["report_ms_40000_functions"] = twice * 1e3;
  state.counters["FIGURE_explore_growth"] = twice / once;
  state.counters["FIGURE_explore_vs_lowercase_pass"] = ranked / floor;
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

BENCHMARK(bench_explore_growth)->Unit(benchmark::kMillisecond)->Iterations(1);
