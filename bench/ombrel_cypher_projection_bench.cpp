// WHERE and RETURN DISTINCT over 1,000,000 rows of projected Int64 values, each against its
// floor in the same run: a hand-written loop over the same rows with a std::unordered_set.
// FIGURE_where_in_list_vs_hashset: execute_where of x IN [100 distinct integer literals] over
// the loop that reads each row's x, probes an unordered_set<int64_t> of the literals and keeps
// the survivors in place (goal at most 3).
// FIGURE_return_distinct_vs_hashset: execute_return_retaining of RETURN DISTINCT a, b (100,000
// distinct pairs, projected on the query pool) over the loop that inserts each row's pair into
// an unordered_set and keeps first occurrences in place (goal at most 3).
// limit return_distinct_vs_hashset <= 3
// limit where_in_list_vs_hashset <= 3
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

namespace cypher = ombrel::graph::languages::cypher;
using cypher::ResultRow;
using ombrel::datatypes::Value;

const std::size_t kRows = bench_support::scaled<std::size_t>(1'000'000, 10'000);
constexpr std::int64_t kXRange = 1000;        // x takes 1000 values, 100 of them listed
const std::int64_t kPairs = bench_support::scaled<std::int64_t>(100'000, 1'000);      // distinct (a, b) pairs
constexpr std::int64_t kPairStride = 7'919;   // a prime: row i holds pair i * stride mod kPairs
constexpr int kRounds = 5;

std::vector<ResultRow> rows_binding_x() {
  std::vector<ResultRow> rows(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    rows[i].projected.insert("x", Value::int64(static_cast<std::int64_t>(i * 37) % kXRange));
  }
  return rows;
}

std::vector<ResultRow> rows_binding_pairs() {
  std::vector<ResultRow> rows(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    const std::int64_t pair = static_cast<std::int64_t>(i) * kPairStride % kPairs;
    rows[i].projected.entries.reserve(2);
    rows[i].projected.insert("a", Value::int64(pair % 1000));
    rows[i].projected.insert("b", Value::int64(pair / 1000));
  }
  return rows;
}

std::vector<std::int64_t> listed_values() {
  std::vector<std::int64_t> values;
  for (std::int64_t v = 0; v < kXRange; v += kXRange / 100) values.push_back(v);
  return values;
}

cypher::ast::CypherQuery parsed(const std::string& text) {
  auto query = cypher::parser::parse_cypher(text);
  return query ? std::move(*query) : cypher::ast::CypherQuery{};
}

cypher::ast::Predicate in_list_predicate() {
  std::string list;
  for (const std::int64_t v : listed_values()) list += (list.empty() ? "" : ", ") + std::to_string(v);
  const auto query = parsed("MATCH (n) WHERE x IN [" + list + "] RETURN 1");
  return std::get<cypher::ast::WhereClause>(query.clauses.at(1).form).predicate;
}

template <class Keep>
std::vector<ResultRow> keep_in_place(std::vector<ResultRow> rows, Keep&& keep) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!keep(rows[i])) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
  return rows;
}

std::vector<ResultRow> hashset_where(std::vector<ResultRow> rows) {
  const std::vector<std::int64_t> listed = listed_values();
  const std::unordered_set<std::int64_t> members(listed.begin(), listed.end());
  return keep_in_place(std::move(rows),
                       [&](const ResultRow& row) { return members.contains(row.projected.get("x")->as_int64()); });
}

struct PairHash {
  std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& p) const {
    return std::hash<std::int64_t>{}(p.first) * 0x9e3779b97f4a7c15ULL ^ std::hash<std::int64_t>{}(p.second);
  }
};

std::vector<ResultRow> hashset_distinct(std::vector<ResultRow> rows) {
  std::unordered_set<std::pair<std::int64_t, std::int64_t>, PairHash> seen;
  return keep_in_place(std::move(rows), [&](const ResultRow& row) {
    return seen.emplace(row.projected.get("a")->as_int64(), row.projected.get("b")->as_int64()).second;
  });
}

// The x or (a, b) values of the rows, in order, to check both sides keep the same rows.
std::vector<std::int64_t> row_values(const std::vector<ResultRow>& rows) {
  std::vector<std::int64_t> values;
  for (const ResultRow& row : rows) {
    for (const auto& entry : row.projected.entries) values.push_back(entry.second.as_int64());
  }
  return values;
}

// The fastest of kRounds timed runs of `work` and of `floor`, each over fresh rows made outside
// the timing and released inside it.
template <class Make, class Work, class Floor>
std::pair<double, double> best_over_fresh_rows(Make&& make, Work&& work, Floor&& floor) {
  double best_work = 1e9;
  double best_floor = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto rows = make();
    best_work = std::min(best_work, bench_support::seconds_of([&] { benchmark::DoNotOptimize(work(std::move(rows))); }));
    rows = make();
    best_floor =
        std::min(best_floor, bench_support::seconds_of([&] { benchmark::DoNotOptimize(floor(std::move(rows))); }));
  }
  return {best_work, best_floor};
}

class ProjectionBench {
 public:
  std::vector<ResultRow> where(const cypher::ast::Predicate& predicate, std::vector<ResultRow> rows) const {
    auto result = executor_.execute_where(predicate, cypher::ResultSet{std::move(rows), {}, {}});
    return result ? std::move(result->rows) : std::vector<ResultRow>{};
  }
  std::vector<ResultRow> distinct(const cypher::ast::ReturnClause& clause, std::vector<ResultRow> rows) const {
    auto result = executor_.execute_return_retaining(clause, cypher::ResultSet{std::move(rows), {}, {}}, {});
    return result ? std::move(result->rows) : std::vector<ResultRow>{};
  }

 private:
  ombrel::graph::dir_graph::DirGraph graph_;
  cypher::executor::QueryParams params_;
  cypher::executor::CypherExecutor executor_ =
      cypher::executor::CypherExecutor::with_params(graph_, params_, std::nullopt);
};

void bench_where_in_literal_list(benchmark::State& state) {
  const ProjectionBench bench;
  const cypher::ast::Predicate predicate = in_list_predicate();
  const auto expected = row_values(hashset_where(rows_binding_x()));
  if (expected.size() != kRows / 10 || row_values(bench.where(predicate, rows_binding_x())) != expected) {
    state.SkipWithError("execute_where keeps other rows than the hash-set loop");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = best_over_fresh_rows(
        rows_binding_x, [&](auto rows) { return bench.where(predicate, std::move(rows)); }, hashset_where);
  }
  state.counters["where_ms"] = best.first * 1e3;
  state.counters["floor_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_where_in_list_vs_hashset"] = best.first / best.second;
}
BENCHMARK(bench_where_in_literal_list)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_return_distinct_pairs(benchmark::State& state) {
  const ProjectionBench bench;
  const auto query = parsed("RETURN DISTINCT a, b");
  const auto& clause = std::get<cypher::ast::ReturnClause>(query.clauses.at(0).form);
  const auto expected = row_values(hashset_distinct(rows_binding_pairs()));
  const auto pairs_expected = static_cast<std::size_t>(kPairs);
  if (expected.size() != 2 * pairs_expected || row_values(bench.distinct(clause, rows_binding_pairs())) != expected) {
    state.SkipWithError("RETURN DISTINCT keeps other rows than the hash-set loop");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = best_over_fresh_rows(
        rows_binding_pairs, [&](auto rows) { return bench.distinct(clause, std::move(rows)); }, hashset_distinct);
  }
  state.counters["distinct_ms"] = best.first * 1e3;
  state.counters["floor_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_return_distinct_vs_hashset"] = best.first / best.second;
}
BENCHMARK(bench_return_distinct_pairs)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
