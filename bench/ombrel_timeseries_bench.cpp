// ts_sum(n.x, $from, $to) over 50,000 of a channel's 100,000 daily keys, beside its floor: a
// hand-written loop that sums the finite values of the same index range of the same vector.
// The channel is shaped like a sensor's: mostly readings, one day in twenty missing (NaN).
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "support/best_of.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Date;
using ombrel::datatypes::Kind;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
namespace cypher = ombrel::graph::languages::cypher;
using cypher::executor::CypherExecutor;
using cypher::executor::QueryParams;
using cypher::executor::ResultRow;

// kFirst + kSelected must not exceed kKeys, or the hand loop's subspan would run past the channel:
// 25,000 + 50,000 = 75,000 of 100,000, and 750 of 1,000 at the small scale.
const std::size_t kKeys = bench_support::scaled<std::size_t>(100'000, 1'000);
const std::size_t kFirst = bench_support::scaled<std::size_t>(25'000, 250);
const std::size_t kSelected = bench_support::scaled<std::size_t>(50'000, 500);
constexpr int kCalls = 2'000;
constexpr int kRounds = 7;

// One Station node whose series holds kKeys daily keys from 1900-01-01 and the channel x.
std::unique_ptr<DirGraph> make_station() {
  auto owned = std::make_unique<DirGraph>();
  // The series is filed under node index 0, and the benchmark binds n to 0 too, so the Station
  // must remain the first node added.
  DirGraph& graph = *owned;
  const auto station = *graph.interner.get_or_intern("Station");
  (void)graph.backend.add_node(ombrel::graph::dir_graph::NodeData{Value::string("s0"), Value::null(), station, {}});
  graph.timeseries_configs["Station"] = ombrel::graph::schema::TimeseriesConfig{"day", {"x"}, {}, std::nullopt};
  ombrel::graph::schema::NodeTimeseries series;
  std::vector<double> x;
  const Date start = *Date::from_civil(1900, 1, 1);
  // Keys and readings are pushed in step, one key per day in ascending order, so a position in
  // keys is also the position in x. Positions 7, 27, 47 and so on are missing, which makes 2,500
  // of the 50,000 selected at full scale.
  for (std::size_t i = 0; i < kKeys; ++i) {
    series.keys.push_back(*start.plus_days(static_cast<std::int64_t>(i)));
    x.push_back(i % 20 == 7 ? std::numeric_limits<double>::quiet_NaN() : std::sin(0.01 * static_cast<double>(i)));
  }
  series.channels["x"] = std::move(x);
  graph.node_timeseries[0] = std::move(series);
  return owned;
}

// Query bounds are formatted from stored keys, so they name existing days.
std::string day_text(const DirGraph& graph, std::size_t position) {
  return ombrel::datatypes::format_date(graph.node_timeseries.at(0).keys[position]);
}

double sum_through_function(const CypherExecutor& executor, const cypher::ast::Expression& expr,
                            const ResultRow& row) {
  double total = 0;
  for (int i = 0; i < kCalls; ++i) {
    const auto value = executor.evaluate_expression(expr, row);
    // A failed call or a result of another kind adds nothing, so it surfaces as a difference from
    // the hand-summed total.
    if (value.has_value() && value->is(Kind::Float64)) total += value->as_float64();
  }
  return total;
}

// Out of line, so that the loop is compiled on its own as the function's loop is.
[[gnu::noinline]] double finite_sum_by_hand(std::span<const double> values) {
  double sum = 0;
  for (const double value : values) {
    if (std::isfinite(value)) sum += value;
  }
  return sum;
}

double sum_by_hand(std::span<const double> values) {
  double total = 0;
  for (int i = 0; i < kCalls; ++i) {
    const double sum = finite_sum_by_hand(values.subspan(kFirst, kSelected));
    // Every call sums the same range, so each result is pinned to keep the repeated calls from
    // being folded away.
    benchmark::DoNotOptimize(sum);
    total += sum;
  }
  return total;
}

void bench_ts_sum_range(benchmark::State& state) {
  const auto owned = make_station();
  const DirGraph& graph = *owned;
  QueryParams params;
  params["from"] = Value::string(day_text(graph, kFirst));
  // The last selected position is 25,000 + 50,000 - 1 = 74,999. The comparison of the sums holds
  // the function to a range that includes both ends.
  params["to"] = Value::string(day_text(graph, kFirst + kSelected - 1));
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  auto query = cypher::parser::parse_cypher("RETURN ts_sum(n.x, $from, $to)");
  // The expression is taken from the parsed query once, so parsing stays out of the measured
  // calls.
  const auto expr = std::get<cypher::ast::ReturnClause>(query->clauses.front().form).items.front().expression;
  ResultRow row;
  row.nodes.insert("n", 0);
  const std::span<const double> values = graph.node_timeseries.at(0).channels.at("x");
  // Exact equality is workable because both sides add kCalls per-call sums in the same way, but it
  // also ties the function to adding in the loop's order. A reordered or vectorised sum could
  // round differently and fail here.
  if (sum_through_function(executor, expr, row) != sum_by_hand(values)) state.SkipWithError("the two sums disagree");
  for (auto _ : state) benchmark::DoNotOptimize(sum_through_function(executor, expr, row));
  const auto [through, floor] = bench_support::best_measured(
      kRounds, [](auto& run) { return bench_support::thread_cpu_seconds_of(run); },
      [&] { benchmark::DoNotOptimize(sum_through_function(executor, expr, row)); },
      [&] { benchmark::DoNotOptimize(sum_by_hand(values)); });
  state.counters["FIGURE_ts_sum_range_vs_loop"] = through / floor;
  // The measured seconds cover kCalls calls: 0.1 s would be 0.1 * 1e6 / 2,000 = 50 microseconds
  // per call.
  state.counters["ts_sum_us_per_call"] = through * 1e6 / kCalls;
  state.counters["loop_us_per_call"] = floor * 1e6 / kCalls;
}

}  // namespace

BENCHMARK(bench_ts_sum_range)->Unit(benchmark::kMillisecond)->Iterations(1);
