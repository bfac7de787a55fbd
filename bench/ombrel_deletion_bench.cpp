// Deletion and constrained loading: detach-deleting 100,000 of 1,000,000 nodes (4 edges each,
// an equality index and the id index) against rebuilding those two indexes from scratch for
// the remaining graph, and add_nodes of 1,000,000 rows under one UNIQUE and one PROPERTY TYPE
// constraint against the same load without constraints.
#include <benchmark/benchmark.h>

#include <chrono>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/mutation/add_edges.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/mutation/detach_delete.hpp"
#include "ombrel/graph/mutation/row_validation.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::ColumnType;
using ombrel::datatypes::DataFrame;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
namespace dir_graph = ombrel::graph::dir_graph;
namespace mutation = ombrel::graph::mutation;

// Both arguments are ten times those of kDeleted, so the ids picked for deletion, i * 10 + 3, stay
// inside the graph at either size: the largest is 999,993 of 1,000,000, or 9,993 of 10,000.
const std::int64_t kNodes = bench_support::scaled<std::int64_t>(1'000'000, 10'000);
const std::int64_t kDeleted = bench_support::scaled<std::int64_t>(100'000, 1'000);

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Tracks with an Int64 id, a genre of twelve values, a year and a unique code.
DataFrame track_table(std::int64_t rows) {
  std::vector<std::optional<std::int64_t>> ids, years;
  std::vector<std::optional<std::string>> genres, codes;
  for (std::int64_t i = 0; i < rows; ++i) {
    // The id equals the row number, which lets the edge specs and the deletion set name nodes by
    // plain arithmetic.
    ids.push_back(i);
    years.push_back(1960 + i % 60);
    genres.push_back(fmt::format("genre{}", i % 12));
    // The row number makes each code distinct, which the UNIQUE constraint needs for the load to
    // succeed; row 42 gives ISRC00000042.
    codes.push_back(fmt::format("ISRC{:08}", i));
  }
  DataFrame table;
  (void)table.add_column("id", ColumnType::Int64, std::move(ids));
  (void)table.add_column("year", ColumnType::Int64, std::move(years));
  (void)table.add_column("genre", ColumnType::String, std::move(genres));
  (void)table.add_column("code", ColumnType::String, std::move(codes));
  return table;
}

// Every node meets four edges: to its successor and to a node 7919 further on (and the same
// two from others).
DirGraph linked_tracks() {
  DirGraph graph;
  (void)mutation::add_nodes(graph, track_table(kNodes), "Track", "id", std::nullopt, std::nullopt);
  std::vector<mutation::EdgeSpec> specs;
  specs.reserve(2 * kNodes);
  for (std::int64_t i = 0; i < kNodes; ++i) {
    specs.push_back({"Track", "Track", "NEXT", Value::int64(i), Value::int64((i + 1) % kNodes), {}});
    // The remainder closes both rings, so the last nodes have successors too: with 1,000,000
    // nodes, 992,081 leads to 0. The step is smaller than either node count, so no node points at
    // itself.
    specs.push_back({"Track", "Track", "NEAR", Value::int64(i), Value::int64((i + 7919) % kNodes), {}});
  }
  (void)mutation::add_edges_from_specs(graph, std::move(specs));
  (void)dir_graph::create_index(graph, "Track", "genre");
  dir_graph::build_id_index(graph, "Track");
  return graph;
}

void bench_detach_delete_vs_rebuild(benchmark::State& state) {
  std::unordered_set<std::uint32_t> doomed;
  // Doomed nodes all end in 3, while their neighbours end in 2 or 4: node 3 meets 4, 7922, 2 and,
  // with 1,000,000 nodes, 992,084. No edge joins two doomed nodes, so none is counted twice and
  // the expected total is exactly 4 * kDeleted. Changing the stride or the 7919 step can break
  // that check.
  for (std::int64_t i = 0; i < kDeleted; ++i) doomed.insert(static_cast<std::uint32_t>(i * 10 + 3));
  double delete_seconds = 0, rebuild_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Deletion uses the graph up, so each iteration builds its own, outside the framework's timer.
    DirGraph graph = linked_tracks();
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    const auto deleted = mutation::detach_delete_nodes(graph, doomed);
    // The two phases are clocked by hand because the framework's own time covers both together.
    delete_seconds += seconds_since(start);
    if (!deleted || deleted->second != static_cast<std::size_t>(4 * kDeleted)) state.SkipWithError("delete failed");
    // The floor: both indexes built again from the remaining nodes.
    start = std::chrono::steady_clock::now();
    (void)dir_graph::drop_index(graph, "Track", "genre");
    (void)dir_graph::create_index(graph, "Track", "genre");
    // The id index goes first, as the genre index did, so the rebuild starts without an entry for
    // Track.
    graph.id_indices.remove("Track");
    dir_graph::build_id_index(graph, "Track");
    rebuild_seconds += seconds_since(start);
  }
  // A ratio of summed times; below 1, deleting beats rebuilding the indexes.
  state.counters["FIGURE_detach_delete_vs_rebuild"] = delete_seconds / rebuild_seconds;
  state.counters["detach_delete_ms"] = delete_seconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["rebuild_ms"] = rebuild_seconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(bench_detach_delete_vs_rebuild)->Iterations(2)->Unit(benchmark::kMillisecond);

void bench_add_nodes_constrained_vs_plain(benchmark::State& state) {
  const DataFrame table = track_table(kNodes);
  double constrained_seconds = 0, plain_seconds = 0, validation_seconds = 0;
  for (auto _ : state) {
    DirGraph plain;
    // add_nodes receives the table by move, so each load gets a copy made before its clock starts.
    DataFrame copy = table;
    auto start = std::chrono::steady_clock::now();
    const auto loaded = mutation::add_nodes(plain, std::move(copy), "Track", "id", std::nullopt, std::nullopt);
    plain_seconds += seconds_since(start);

    DirGraph constrained;
    // Constraints are entered directly into the empty graph before loading, so they apply to all
    // the rows.
    constrained.unique_indices[{"Track", {"code"}}] = {};
    constrained.ddl_property_type_constraints["Track"]["year"] = ombrel::graph::constraints::DeclaredType::Integer;
    // The first load moved from this copy, so it is filled again before reuse.
    copy = table;
    start = std::chrono::steady_clock::now();
    const auto checked = mutation::add_nodes(constrained, std::move(copy), "Track", "id", std::nullopt, std::nullopt);
    constrained_seconds += seconds_since(start);
    // Codes are distinct and years are integers, so a full count shows that no row was turned away
    // and both loads did comparable work.
    if (!loaded || !checked || checked->nodes_created != static_cast<std::size_t>(kNodes)) state.SkipWithError("load failed");

    // The row checks alone, on a fresh constrained graph.
    DirGraph fresh;
    // With no nodes loaded, the codes meet no earlier copies of themselves.
    fresh.unique_indices[{"Track", {"code"}}] = {};
    fresh.ddl_property_type_constraints["Track"]["year"] = ombrel::graph::constraints::DeclaredType::Integer;
    start = std::chrono::steady_clock::now();
    const mutation::LoadRows rows{table, "Track", "id", "id", 0, 0, nullptr, static_cast<std::size_t>(kNodes)};
    benchmark::DoNotOptimize(mutation::validate_rows(fresh, rows));
    validation_seconds += seconds_since(start);
  }
  // Reported separately and left out of the ratio below, to show how much of the constrained load
  // the checks account for.
  state.counters["validation_ms"] = validation_seconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["FIGURE_add_nodes_constrained_vs_plain"] = constrained_seconds / plain_seconds;
  state.counters["constrained_ms"] = constrained_seconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["plain_ms"] = plain_seconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(bench_add_nodes_constrained_vs_plain)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
