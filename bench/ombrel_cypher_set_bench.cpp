// SET through a writing statement: MATCH (n:Track) SET n.x = $v over 1,000,000 columnar tracks
// with execute_mut, against its floor in the same run: the same MATCH returning count(n), plus
// 1,000,000 apply_node_property_set calls with one SetMemos under an open statement checkpoint
// (the road each row of the clause takes, without the clause around it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/rollback.hpp"
#include "ombrel/graph/dir_graph/type_rebuild.hpp"
#include "ombrel/graph/languages/cypher/executor/write/set_row.hpp"
#include "ombrel/graph/languages/cypher/executor/write/statement_shape.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/best_of.hpp"
#include "support/columnar_tracks.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::dir_graph::rollback::StatementCheckpoint;
using ombrel::graph::storage::InternedKey;
namespace executor = ombrel::graph::languages::cypher::executor;
namespace session = ombrel::graph::session;

const std::uint32_t kTracks = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
const InternedKey kX = InternedKey::from_name("x");

// The statement's properties set, or 0 when it failed.
std::uint64_t set_clause(DirGraph& graph, std::int64_t v) {
  const session::QueryParams params = {{"v", Value::int64(v)}};
  session::ExecuteOptions options;
  options.params = std::cref(params);
  const auto outcome = session::execute_mut(graph, "MATCH (n:Track) SET n.x = $v", options);
  return outcome ? outcome->result.mutation_stats->properties_set : 0;
}

std::int64_t counted_tracks(DirGraph& graph) {
  const auto outcome = session::execute_mut(graph, "MATCH (n:Track) RETURN count(n) AS c", session::ExecuteOptions{});
  return outcome ? outcome->result.rows.at(0).at(0).as_int64() : -1;
}

// The floor's writes: every track's x through the assignment road, in one statement.
std::uint64_t assign_all(DirGraph& graph, std::int64_t v) {
  static const auto query = *ombrel::graph::languages::cypher::parser::parse_cypher("MATCH (n:Track) SET n.x = 1");
  auto checkpoint = std::move(*StatementCheckpoint::open(graph, executor::write::statement_shape(query), std::nullopt));
  executor::SetMemos memos;
  executor::MutationStats stats;
  executor::PendingNodeStamps pending;
  for (std::uint32_t node = 0; node < kTracks; ++node) {
    const executor::NodePropertyAssignment assignment{.value = Value::int64(v), .property = "x", .node = node};
    if (!executor::apply_node_property_set(graph, assignment, memos, stats, pending)) return 0;
  }
  std::move(checkpoint).commit(graph);
  return stats.properties_set;
}

void bench_set_clause_vs_assignment(benchmark::State& state) {
  auto graph = bench_support::columnar_tracks(kTracks, 13);
  if (!ombrel::graph::dir_graph::rebuild_type_indices_and_schemas(*graph)) state.SkipWithError("no type index");
  if (set_clause(*graph, 7) != kTracks || graph->backend.get_node_property(9, kX) != Value::int64(7) ||
      counted_tracks(*graph) != kTracks || assign_all(*graph, 8) != kTracks ||
      graph->backend.get_node_property(9, kX) != Value::int64(8)) {
    state.SkipWithError("the statement and its floor disagree");
  }
  double best_set = 1e9, best_floor = 1e9;
  std::int64_t v = 10;
  for (auto _ : state) {
    // Alternated, so that both meet the same load and neither always follows the other.
    const auto [set, floor] = bench_support::best_thread_cpu_seconds(
        1, [&] { benchmark::DoNotOptimize(set_clause(*graph, ++v)); },
        [&] {
          benchmark::DoNotOptimize(counted_tracks(*graph));
          benchmark::DoNotOptimize(assign_all(*graph, ++v));
        });
    best_set = std::min(best_set, set);
    best_floor = std::min(best_floor, floor);
  }
  state.counters["FIGURE_set_clause_vs_assignment"] = best_set / best_floor;
  state.counters["set_clause_ms"] = best_set * 1e3;
  state.counters["match_count_plus_assign_ms"] = best_floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
}
BENCHMARK(bench_set_clause_vs_assignment)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
