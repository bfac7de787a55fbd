// MATCH against its floors in the same run.
// FIGURE_match_rows_vs_engine: execute_match of MATCH (a:A)-[:R]->(b:B) producing 1,000,000
// rows in start mode over the pattern engine's execute of the same pattern alone (goal at
// most 1.3).
// FIGURE_driving_join_vs_hash_join: execute_match of MATCH (m:T {k: x}) over 100,000 incoming
// rows, joined through a transient index to 100,000 unindexed T nodes, over a hand-written
// join: an unordered_map from k to nodes built from the same nodes, one probe and one row copy
// per hit (goal at most 3).
// limit driving_join_vs_hash_join <= 3
// limit match_rows_vs_engine <= 1.3
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/music_graph.hpp"
#include "support/scale.hpp"

namespace {

namespace cypher = ombrel::graph::languages::cypher;
namespace pm = ombrel::graph::core::pattern_matching;
using cypher::ResultRow;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::InternedKey;

constexpr std::uint32_t kFanSide = 1000;  // A and B nodes: every A to every B, 1,000,000 rows
// kJoinNodes and kJoinRows take the same arguments, so there are as many incoming rows as keys.
// The check in the join benchmark relies on this together with probe_rows: each row then meets
// exactly one node.
const std::uint32_t kJoinNodes = bench_support::scaled<std::uint32_t>(100'000, 1'000);
const std::uint32_t kJoinRows = bench_support::scaled<std::uint32_t>(100'000, 1'000);
constexpr int kRounds = 5;

// Adds a RETURN so that the parser gets a whole query, then keeps only the first clause. The text
// must start with a MATCH, since std::get throws on another form. A text that does not parse gives
// a clause without patterns.
cypher::ast::MatchClause leading_match(const std::string& text) {
  auto query = cypher::parser::parse_cypher(text + " RETURN 1");
  if (!query) return {};
  return std::get<cypher::ast::MatchClause>(query->clauses.at(0).form);
}

// Nodes 0 to 999 are A and 1000 to 1999 are B, in the order they are added. The edge loops use
// these numbers as node indexes, so the order of insertion must stay.
std::unique_ptr<DirGraph> fan_graph() {
  auto graph = std::make_unique<DirGraph>();
  const InternedKey rel = *graph->interner.get_or_intern("R");
  for (std::uint32_t i = 0; i < 2 * kFanSide; ++i) {
    const char* type = i < kFanSide ? "A" : "B";
    bench_support::add_music_node(*graph, type, Value::int64(i), Value::string(fmt::format("{}{}", type, i)), {});
  }
  for (std::uint32_t a = 0; a < kFanSide; ++a) {
    for (std::uint32_t b = kFanSide; b < 2 * kFanSide; ++b) {
      (void)graph->backend.add_edge(a, b, ombrel::graph::storage::EdgeData{rel, {}});
    }
  }
  return graph;
}

// Hands the interned key back through k, because hash_join reads the property by key while the
// query names it. Each value of k belongs to one node, and no index is created on it, so the MATCH
// can't lean on a lasting one.
std::unique_ptr<DirGraph> keyed_graph(InternedKey& k) {
  auto graph = std::make_unique<DirGraph>();
  k = *graph->interner.get_or_intern("k");
  for (std::uint32_t i = 0; i < kJoinNodes; ++i) {
    bench_support::add_music_node(*graph, "T", Value::int64(i), Value::string(fmt::format("T{}", i)), {{k, Value::int64(i)}});
  }
  return graph;
}

std::vector<ResultRow> probe_rows() {
  std::vector<ResultRow> rows(kJoinRows);
  for (std::uint32_t i = 0; i < kJoinRows; ++i) {
    // 7919 is a prime that divides neither 100,000 nor 1,000, so x takes each key exactly once, in
    // scattered order. With 100,000 nodes, row 1 asks for 7919 and row 13 for 102,947 % 100,000 =
    // 2947.
    rows[i].projected.insert("x", Value::int64(static_cast<std::int64_t>(i) * 7919 % kJoinNodes));
  }
  return rows;
}

// The floor for the driving join. It builds its map anew on every call, so the cost of building is
// part of the floor's time, just as the transient index is part of the MATCH. Rows come out in the
// order of the incoming ones.
std::vector<ResultRow> hash_join(const DirGraph& graph, InternedKey k, std::vector<ResultRow> rows) {
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>> index;
  for (std::uint32_t node = 0; node < graph.backend.node_count(); ++node) {
    auto view = graph.backend.node_view(node);
    if (!view) continue;
    // Nodes without k, or with a k of another kind, stay out of the map and so never match.
    if (auto value = view->get_value(k); value && value->is(ombrel::datatypes::Kind::Int64)) {
      index[value->as_int64()].push_back(node);
    }
  }
  std::vector<ResultRow> out;
  for (const ResultRow& row : rows) {
    auto found = index.find(row.projected.get("x")->as_int64());
    if (found == index.end()) continue;
    for (const std::uint32_t node : found->second) {
      // Copies the row for each hit, because one key may lead to several nodes and each needs its
      // own row with its own m.
      ResultRow joined = row;
      joined.nodes.insert("m", node);
      out.push_back(std::move(joined));
    }
  }
  return out;
}

void bench_match_rows_vs_engine(benchmark::State& state) {
  const auto graph = fan_graph();
  const cypher::executor::QueryParams params;
  const auto executor = cypher::executor::CypherExecutor::with_params(*graph, params, std::nullopt);
  // Not const, since the edge, element 1 between the nodes a and b, is changed below. That must
  // happen before either side runs: both read this same clause, so they work on the same pattern.
  auto clause = leading_match("MATCH (a:A)-[:R]->(b:B)");
  // As the planner leaves a single-type trail that no path names: without hop records.
  std::get<pm::EdgePattern>(clause.patterns[0].elements[1]).needs_path_info = false;
  auto matched = [&] {
    auto result = executor.execute_match(clause, {}, nullptr);
    return result ? result->rows.size() : 0;
  };
  // Builds the pattern executor and begins a storage query on every call, so this setup counts
  // towards the floor. An error gives 0, which the check below refuses.
  auto engine = [&] {
    const pm::PatternExecutor run{.graph = *graph,
                                  .prebound = pm::empty_bindings(),
                                  .params = params,
                                  .ceiling = ombrel::graph::core::budget::MatchCeiling{"MATCH expansion"},
                                  .disk_guard = graph->backend.begin_query(),
                                  .node_refs_only = true};
    auto result = run.execute(clause.patterns[0].elements);
    return result ? result->size() : 0;
  };
  // Every A reaches every B, so both sides must give 1000 * 1000 rows before anything is timed.
  // Equal counts make the ratio a comparison of the same output.
  if (matched() != std::size_t{kFanSide} * kFanSide || engine() != std::size_t{kFanSide} * kFanSide) {
    state.SkipWithError("MATCH or the engine found other than 1,000,000 rows");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(matched()); }, [&] { benchmark::DoNotOptimize(engine()); });
  }
  state.counters["match_ms"] = best.first * 1e3;
  state.counters["engine_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_match_rows_vs_engine"] = best.first / best.second;
}
BENCHMARK(bench_match_rows_vs_engine)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_driving_join_vs_hash_join(benchmark::State& state) {
  InternedKey k;
  const auto graph = keyed_graph(k);
  const cypher::executor::QueryParams params;
  const auto executor = cypher::executor::CypherExecutor::with_params(*graph, params, std::nullopt);
  const auto clause = leading_match("MATCH (m:T {k: x})");
  // Takes the rows by value and moves them into the executor, so the timed call does not pay for
  // an extra copy of its input. An error gives no rows, which the size check below catches.
  auto joined = [&](std::vector<ResultRow> rows) {
    auto result = executor.execute_match(clause, cypher::ResultSet{std::move(rows), {}, {}}, nullptr);
    return result ? std::move(result->rows) : std::vector<ResultRow>{};
  };
  const auto expected = hash_join(*graph, k, probe_rows());
  const auto got = joined(probe_rows());
  // Each x has one node, so both results must have kJoinRows rows. Row 7 is compared by position:
  // its x is 7 * 7919 = 55,433 at full size, and both sides must bind the same node as m. This
  // needs the MATCH to keep the order of the incoming rows.
  if (expected.size() != kJoinRows || got.size() != kJoinRows || *got[7].nodes.get("m") != *expected[7].nodes.get("m")) {
    state.SkipWithError("the driving join gives other rows than the hash join");
    return;
  }
  double best_work = 1e9;
  double best_floor = 1e9;
  for (auto _ : state) {
    // The rounds are written out here because each run consumes its rows. Fresh ones are made
    // outside the timed call, before the join and again before the floor, so making them counts
    // for neither. Alternating the two sides lets them meet similar load.
    for (int round = 0; round < kRounds; ++round) {
      auto rows = probe_rows();
      best_work = std::min(best_work, bench_support::seconds_of([&] { benchmark::DoNotOptimize(joined(std::move(rows))); }));
      rows = probe_rows();
      best_floor = std::min(
          best_floor, bench_support::seconds_of([&] { benchmark::DoNotOptimize(hash_join(*graph, k, std::move(rows))); }));
    }
  }
  state.counters["join_ms"] = best_work * 1e3;
  state.counters["floor_ms"] = best_floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  // Ratio of the two best times, so 30 ms over a floor of 10 ms gives 3, the limit.
  state.counters["FIGURE_driving_join_vs_hash_join"] = best_work / best_floor;
}
BENCHMARK(bench_driving_join_vs_hash_join)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
