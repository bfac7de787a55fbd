// A statement's fixed cost after a large one, with and without an address-space limit. A
// child process runs a grouping of three million rows into 300,000 lists (with a result of
// 200,000 rows kept beside it, so that the freed heap stays in pieces below it), then times
// five rounds of 200 `RETURN 1` statements after it, the best round counting; the figure is
// that time in a child under RLIMIT_AS over the same in a child without (the floor): a budget
// that walked the heap as each statement starts costs tens of milliseconds a statement under
// the limit.
// limit statement_after_large_under_as_limit_vs_without <= 2
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdint>

#include <fmt/format.h>

#include "common/memory_size.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/best_of.hpp"
#include "support/child_peak.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::graph::dir_graph::DirGraph;
namespace session = ombrel::graph::session;

constexpr std::uint64_t kRoomUnderLimit = std::uint64_t{6} << 30;
constexpr int kStatementsAfter = 200;
constexpr int kRounds = 5;

// The seconds of the best of kRounds rounds of kStatementsAfter `RETURN 1` after a large
// grouping, in this child, under an address-space limit when `limited`; -1 when a statement
// fails or the limit cannot be taken.
double statements_after_large(bool limited) {
  if (limited) {
    const rlimit limit{.rlim_cur = common::process_memory().mapped + kRoomUnderLimit,
                       .rlim_max = RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return -1.0;
  }
  DirGraph graph;
  const std::int64_t rows = bench_support::scaled<std::int64_t>(3'000'000, 30'000);
  const auto kept =
      session::execute_read(graph, fmt::format("UNWIND range(1, {}) AS i RETURN toString(i) AS s", rows / 15), {});
  const auto large = session::execute_read(
      graph,
      fmt::format("UNWIND range(1, {}) AS i WITH i % {} AS k, toString(i) AS s RETURN k, collect(s) AS c "
                  "ORDER BY k LIMIT 1",
                  rows, rows / 10),
      {});
  if (!kept || !large) return -1.0;
  bool answered = true;
  double best = -1.0;
  for (int round = 0; round < kRounds; ++round) {
    const double seconds = bench_support::seconds_of([&] {
      for (int i = 0; i < kStatementsAfter; ++i) {
        answered = answered && session::execute_read(graph, "RETURN 1 AS x", {});
      }
    });
    if (best < 0 || seconds < best) best = seconds;
  }
  return answered ? best : -1.0;
}

void bench_statement_after_large_under_address_limit(benchmark::State& state) {
  double limited = -1.0;
  double unlimited = -1.0;
  for (auto _ : state) {
    unlimited = cadentia::bench::measured_in_child([] { return statements_after_large(false); });
    limited = cadentia::bench::measured_in_child([] { return statements_after_large(true); });
  }
  if (limited < 0 || unlimited <= 0) {
    state.SkipWithError("a statement failed, or a child could not take its limit or report");
    return;
  }
  state.counters["FIGURE_statement_after_large_under_as_limit_vs_without"] = limited / unlimited;
  state.counters["under_limit_us_per_statement"] = limited / kStatementsAfter * 1e6;
  state.counters["without_us_per_statement"] = unlimited / kStatementsAfter * 1e6;
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

BENCHMARK(bench_statement_after_large_under_address_limit)->Unit(benchmark::kMillisecond)->Iterations(1);
