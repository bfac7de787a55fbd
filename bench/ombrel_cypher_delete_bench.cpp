// DETACH DELETE through the write clause: execute_delete over 200,000 rows, each binding a
// distinct node with two relationships, against detach_delete_nodes of the same node set
// (the floor: the clause adds the gathering of its rows and their set).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/write/delete.hpp"
#include "ombrel/graph/mutation/add_edges.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/mutation/detach_delete.hpp"
#include "support/best_of.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::ColumnType;
using ombrel::datatypes::DataFrame;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
namespace ast = ombrel::graph::languages::cypher::ast;
namespace executor = ombrel::graph::languages::cypher::executor;
namespace mutation = ombrel::graph::mutation;

const std::int64_t kDeleted = bench_support::scaled<std::int64_t>(200'000, 2'000);

// Twice kDeleted tracks; each even track links to the odd one after it and from the odd one
// before it, so that every even track has two relationships of its own.
DirGraph linked_tracks() {
  std::vector<std::optional<std::int64_t>> ids;
  for (std::int64_t i = 0; i < 2 * kDeleted; ++i) ids.push_back(i);
  DataFrame table;
  (void)table.add_column("id", ColumnType::Int64, std::move(ids));
  DirGraph graph;
  (void)mutation::add_nodes(graph, std::move(table), "Track", "id", std::nullopt, std::nullopt);
  std::vector<mutation::EdgeSpec> specs;
  specs.reserve(2 * kDeleted);
  for (std::int64_t i = 0; i < 2 * kDeleted; i += 2) {
    specs.push_back({"Track", "Track", "NEXT", Value::int64(i), Value::int64(i + 1), {}});
    specs.push_back({"Track", "Track", "NEXT", Value::int64((i + 2 * kDeleted - 1) % (2 * kDeleted)),
                     Value::int64(i), {}});
  }
  (void)mutation::add_edges_from_specs(graph, std::move(specs));
  return graph;
}

void bench_delete_clause_vs_detach(benchmark::State& state) {
  std::vector<executor::ResultRow> rows(kDeleted);
  std::unordered_set<std::uint32_t> doomed;
  for (std::int64_t i = 0; i < kDeleted; ++i) {
    rows[i].nodes.insert("n", static_cast<std::uint32_t>(2 * i));
    doomed.insert(static_cast<std::uint32_t>(2 * i));
  }
  const ast::DeleteClause clause{true, {ast::Expression{ast::Expression::Variable{"n"}}}};
  double best_clause = 1e9, best_floor = 1e9;
  // The two alternate which goes first, so that neither always meets the heap the other left.
  bool clause_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      DirGraph graph = linked_tracks();
      if ((turn == 0) == clause_first) {
        executor::MutationStats stats;
        best_clause = std::min(best_clause, bench_support::thread_cpu_seconds_of([&] {
          if (!executor::write::execute_delete(graph, clause, rows, stats, {})) state.SkipWithError("delete failed");
        }));
        const auto deleted_expected = static_cast<std::uint64_t>(kDeleted);
        if (stats.nodes_deleted != deleted_expected || stats.relationships_deleted != 2 * deleted_expected) {
          state.SkipWithError("the clause deleted the wrong elements");
        }
      } else {
        best_floor = std::min(best_floor, bench_support::thread_cpu_seconds_of([&] {
          if (!mutation::detach_delete_nodes(graph, doomed)) state.SkipWithError("floor failed");
        }));
      }
    }
    clause_first = !clause_first;
  }
  state.counters["FIGURE_delete_clause_vs_detach"] = best_clause / best_floor;
  state.counters["clause_ms"] = best_clause * 1e3;
  state.counters["detach_ms"] = best_floor * 1e3;
}
BENCHMARK(bench_delete_clause_vs_detach)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
