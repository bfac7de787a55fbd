// ORDER BY and UNION against their floors in the same run.
// FIGURE_order_by_vs_stable_sort: ORDER BY x over 1,000,000 rows binding x as a projected Int64
// (keys computed on the calling thread), over std::stable_sort of (key, position) pairs
// followed by moving the rows into that order (goal at most 2).
// FIGURE_union_dedup_vs_hashset: UNION of two 500,000-row results with one Int64 column, half
// of the rows shared, over de-duplicating the same values in order through a
// std::unordered_set<int64_t> (goal at most 3).
// limit order_by_vs_stable_sort <= 2
// limit union_dedup_vs_hashset <= 3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/set_operations.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "support/best_of.hpp"
#include "support/scale.hpp"

namespace {

namespace cypher = ombrel::graph::languages::cypher;
using cypher::ResultRow;
using cypher::ResultSet;
using ombrel::datatypes::Value;

// Each side is timed this many times and only its least time is kept, so a round slowed by other
// load drops out.
constexpr int kRounds = 5;
const std::size_t kOrderRows = bench_support::scaled<std::size_t>(1'000'000, 10'000);
// Rows on each side of the UNION. The right side starts half this far into the sequence, so at
// 500,000 the sides hold positions 0..499,999 and 250,000..749,999, which leaves 750,000 distinct
// values.
const std::size_t kUnionRows = bench_support::scaled<std::size_t>(500'000, 5'000);

// Distinct values in a scrambled order: position i holds the i-th multiple of an odd number
// modulo 2^32, so neither the sort nor the hash sees a pattern.
std::int64_t scrambled(std::size_t i) { return static_cast<std::int64_t>((i * 2654435761ULL) & 0xFFFFFFFFULL); }

// Gives every row exactly one binding, which is why the code below can read the value as
// entries[0] without looking up the name. Ranges of `first` and `count` that overlap yield equal
// values.
std::vector<ResultRow> rows_binding(const char* name, std::size_t count, std::size_t first) {
  std::vector<ResultRow> rows(count);
  for (std::size_t i = 0; i < count; ++i) rows[i].projected.insert(name, Value::int64(scrambled(first + i)));
  return rows;
}

// Takes the rows by value so that a caller can move them in and keep the copy out of the measured
// time.
std::vector<ResultRow> floor_sort(std::vector<ResultRow> rows) {
  std::vector<std::pair<std::int64_t, std::uint32_t>> keys;
  keys.reserve(rows.size());
  // Positions are 32 bits wide, so the row count must stay below 2^32 for this loop to end.
  for (std::uint32_t i = 0; i < rows.size(); ++i) keys.emplace_back(rows[i].projected.entries[0].second.as_int64(), i);
  // Only the key is compared, and stability keeps equal keys in input order. For three rows the
  // keys 0, 2654435761 and 1013904226 put the positions in the order 0, 2, 1.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ResultRow> sorted;
  sorted.reserve(rows.size());
  // Each position occurs once in the keys, so no row is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(rows[key.second]));
  return sorted;
}

const cypher::ast::OrderByClause& order_by_x() {
  // UNWIND, RETURN and ORDER BY are clauses 0, 1 and 2. The query is static because the returned
  // reference points into it.
  static const auto query = cypher::parser::parse_cypher("UNWIND [1] AS x RETURN x ORDER BY x");
  return std::get<cypher::ast::OrderByClause>(query->clauses[2].form);
}

void bench_order_by(benchmark::State& state) {
  ombrel::graph::dir_graph::DirGraph graph;
  const cypher::executor::QueryParams params;
  const auto executor = cypher::executor::CypherExecutor::with_params(graph, params, std::nullopt);
  // A failed execution yields no rows, which the comparison with the floor then reports as a
  // difference.
  const auto ordered = [&](std::vector<ResultRow> rows) {
    auto sorted = executor.execute_order_by(order_by_x(), ResultSet{std::move(rows), {"x"}, std::nullopt});
    return sorted ? std::move(sorted->rows) : std::vector<ResultRow>{};
  };
  const auto same = [](const std::vector<ResultRow>& a, const std::vector<ResultRow>& b) {
    return std::ranges::equal(a, b, [](const ResultRow& x, const ResultRow& y) {
      return x.projected.entries[0].second == y.projected.entries[0].second;
    });
  };
  // Runs before any timing, which also gets the one-time parse in order_by_x() out of the measured
  // rounds.
  if (!same(ordered(rows_binding("x", kOrderRows, 0)), floor_sort(rows_binding("x", kOrderRows, 0)))) {
    state.SkipWithError("ORDER BY differs from the floor");
    return;
  }
  // Larger than any expected round, so the first measurement replaces it.
  double work = 1e9, floor = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Sorting consumes its input, so both sides get fresh rows each round, built outside the
      // timed call.
      auto rows = rows_binding("x", kOrderRows, 0);
      work = std::min(work, bench_support::seconds_of([&] { benchmark::DoNotOptimize(ordered(std::move(rows))); }));
      auto floor_rows = rows_binding("x", kOrderRows, 0);
      floor = std::min(floor, bench_support::seconds_of(
                                  [&] { benchmark::DoNotOptimize(floor_sort(std::move(floor_rows))); }));
    }
  }
  state.counters["order_by_ms"] = work * 1e3;
  state.counters["floor_ms"] = floor * 1e3;
  state.counters["FIGURE_order_by_vs_stable_sort"] = work / floor;
}
BENCHMARK(bench_order_by)->Unit(benchmark::kMillisecond)->Iterations(1);

// The right-hand result: rows kUnionRows / 2 .. 3 * kUnionRows / 2 of the scrambled values.
cypher::CypherResult right_result() {
  cypher::CypherResult right;
  right.columns = {"a"};
  right.rows.reserve(kUnionRows);
  for (std::size_t i = 0; i < kUnionRows; ++i) right.rows.push_back({Value::int64(scrambled(kUnionRows / 2 + i))});
  return right;
}

// Keeps the first occurrence of each value in input order; insert reports true only for a value
// not seen before.
std::vector<std::int64_t> floor_dedup(const std::vector<std::int64_t>& values) {
  std::unordered_set<std::int64_t> seen;
  std::vector<std::int64_t> kept;
  for (const std::int64_t value : values) {
    if (seen.insert(value).second) kept.push_back(value);
  }
  return kept;
}

void bench_union(benchmark::State& state) {
  ombrel::graph::dir_graph::DirGraph graph;
  const cypher::executor::QueryParams params;
  const auto executor = cypher::executor::CypherExecutor::with_params(graph, params, std::nullopt);
  const cypher::ast::UnionClause clause{};
  // Returns 0 on failure, which cannot equal the floor's count of a non-empty input.
  const auto unioned = [&](ResultSet left, cypher::CypherResult right) {
    auto combined = cypher::executor::combine_set_operation(executor, clause, std::move(left), std::move(right));
    return combined ? combined->rows.size() : 0;
  };
  const auto left_set = [] { return ResultSet{rows_binding("a", kUnionRows, 0), {"a"}, std::nullopt}; };
  // The left values followed by the right ones, the order in which the floor meets them.
  std::vector<std::int64_t> values;
  for (std::size_t i = 0; i < kUnionRows; ++i) values.push_back(scrambled(i));
  for (std::size_t i = 0; i < kUnionRows; ++i) values.push_back(scrambled(kUnionRows / 2 + i));
  // Compares row counts only. A union that kept duplicates would give 1,000,000 rows against
  // 750,000 at full size and stop here.
  if (unioned(left_set(), right_result()) != floor_dedup(values).size()) {
    state.SkipWithError("UNION differs from the floor");
    return;
  }
  double work = 1e9, floor = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // The union takes both inputs by move, so they are rebuilt untimed each round, while the
      // floor only reads `values` and can reuse it.
      auto left = left_set();
      auto right = right_result();
      work = std::min(work, bench_support::seconds_of(
                                [&] { benchmark::DoNotOptimize(unioned(std::move(left), std::move(right))); }));
      floor = std::min(floor, bench_support::seconds_of([&] { benchmark::DoNotOptimize(floor_dedup(values)); }));
    }
  }
  state.counters["union_ms"] = work * 1e3;
  state.counters["floor_ms"] = floor * 1e3;
  // Each time is the least of its own rounds, so the two may come from different rounds.
  state.counters["FIGURE_union_dedup_vs_hashset"] = work / floor;
}
BENCHMARK(bench_union)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
