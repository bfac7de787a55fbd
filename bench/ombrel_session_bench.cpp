// The read session's fixed costs, each against its floor in the same run.
//
// FIGURE_plan_cache_hit_vs_prepare: preparing a three-clause parameterless read on the music graph
// when the plan cache serves it, over preparing it with the cache bypassed (a disabled-pass set
// naming no pass keeps the cache out and changes nothing else). Goal at most 0.05.
//
// FIGURE_noderefs_clean_vs_walk: resolve_noderefs over 1,000,000 rows of four reference-free values
// (an integer, a short string, a list of three integers, a float), over a hand-written loop that
// tests the kind of every value, list elements included, and nothing else. Goal at most 1.5.
// The counter top_level_walk_ratio sets it against a loop that tests only each cell's own kind.
// limit noderefs_clean_vs_walk <= 1.5
// limit plan_cache_hit_vs_prepare <= 0.05
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"
#include "ombrel/graph/session/prepare.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/music_graph.hpp"

namespace {

namespace session = ombrel::graph::session;
using ombrel::datatypes::Kind;
using ombrel::datatypes::Value;

constexpr const char* kQuery =
    "MATCH (t:Track)-[:BY]->(a:Artist) WHERE t.col_0 > 50000 RETURN a.name AS artist, t.col_2 AS tag";
constexpr int kHits = 2000;
constexpr int kFreshPlans = 100;
constexpr int kRounds = 5;

bool prepares(const ombrel::graph::dir_graph::DirGraph& graph, const session::ExecuteOptions& options) {
  auto prepared = session::prepare(graph, kQuery, options);
  if (!prepared) return false;
  benchmark::DoNotOptimize(prepared->query);
  return prepared->warnings->empty();
}

void bench_plan_cache_hit_vs_prepare(benchmark::State& state) {
  const auto graph = bench_support::build_music_graph();
  const ombrel::graph::languages::cypher::planner::DisabledPasses no_such_pass = {"no_such_pass"};
  session::ExecuteOptions cached;
  session::ExecuteOptions bypassed;
  bypassed.disabled_passes = &no_such_pass;
  const session::PreparationCounts before = session::preparation_counts();
  if (!prepares(*graph, cached) || !prepares(*graph, cached) || !prepares(*graph, bypassed)) {
    state.SkipWithError("the query does not prepare without warnings");
    return;
  }
  if (session::preparation_counts().plans - before.plans != 2) {
    state.SkipWithError("the second preparation was not served from the plan cache");
    return;
  }
  double hit = 0;
  double fresh = 0;
  for (auto _ : state) {
    std::tie(hit, fresh) = bench_support::best_thread_cpu_seconds(
        kRounds, [&] { for (int i = 0; i < kHits; ++i) prepares(*graph, cached); },
        [&] { for (int i = 0; i < kFreshPlans; ++i) prepares(*graph, bypassed); });
  }
  hit /= kHits;
  fresh /= kFreshPlans;
  state.counters["hit_us"] = hit * 1e6;
  state.counters["prepare_us"] = fresh * 1e6;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_plan_cache_hit_vs_prepare"] = hit / fresh;
}
BENCHMARK(bench_plan_cache_hit_vs_prepare)->Unit(benchmark::kMillisecond)->Iterations(1);

using Rows = std::vector<std::vector<Value>>;

Rows clean_rows(std::size_t count) {
  Rows rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = static_cast<std::int64_t>(i);
    rows.push_back({Value::int64(n), Value::string("row " + std::to_string(i % 1000)),
                    Value::list({Value::int64(n), Value::int64(n + 1), Value::int64(n + 2)}),
                    Value::float64(static_cast<double>(i) * 0.5)});
  }
  return rows;
}

// Whether a reference sits anywhere in `value`, by its kind alone and its elements' kinds.
bool holds_reference_kind(const Value& value) {
  if (value.is(Kind::NodeRef)) return true;
  if (!value.is(Kind::List)) return false;
  for (const Value& item : value.as_list()) {
    if (holds_reference_kind(item)) return true;
  }
  return false;
}

template <class Test>
std::size_t count_cells(const Rows& rows, Test test) {
  std::size_t found = 0;
  for (const auto& row : rows) {
    for (const Value& cell : row) found += test(cell) ? 1 : 0;
  }
  return found;
}

void bench_noderefs_clean_vs_walk(benchmark::State& state) {
  const ombrel::graph::dir_graph::DirGraph graph;
  Rows rows = clean_rows(1'000'000);
  const Rows copy = rows;
  ombrel::graph::storage::backend::resolve_noderefs(graph.backend, rows);
  if (rows[7][2].as_list().data() != copy[7][2].as_list().data()) {
    state.SkipWithError("a clean list was copied");
    return;
  }
  const auto resolve = [&] { ombrel::graph::storage::backend::resolve_noderefs(graph.backend, rows); };
  const auto walk = [&] { benchmark::DoNotOptimize(count_cells(rows, holds_reference_kind)); };
  const auto top_level = [&] {
    benchmark::DoNotOptimize(count_cells(rows, [](const Value& v) { return v.is(Kind::NodeRef); }));
  };
  double resolved = 0;
  double walked = 0;
  double top = 0;
  for (auto _ : state) {
    std::tie(resolved, walked) = bench_support::best_thread_cpu_seconds(kRounds, resolve, walk);
    top = bench_support::best_thread_cpu_seconds(kRounds, top_level, [] {}).first;
  }
  state.counters["resolve_ms"] = resolved * 1e3;
  state.counters["walk_ms"] = walked * 1e3;
  state.counters["top_level_walk_ratio"] = resolved / top;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_noderefs_clean_vs_walk"] = resolved / walked;
}
BENCHMARK(bench_noderefs_clean_vs_walk)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
