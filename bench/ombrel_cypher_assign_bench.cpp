// Node property assignment on the column road: apply_node_property_set writing an Int64 "year" to
// each of 1,000,000 columnar tracks under an open statement checkpoint (one SetMemos, no user
// indexes), against the floor: ColumnStore::set_at_slot of the same cells, each with the same
// pre-image capture into the statement's undo journal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/rollback.hpp"
#include "ombrel/graph/languages/cypher/executor/write/statement_shape.hpp"
#include "ombrel/graph/languages/cypher/executor/write/set_row.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "ombrel/graph/storage/undo/undo_journal.hpp"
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
namespace undo = ombrel::graph::storage::undo;

const std::uint32_t kTracks = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
const InternedKey kTrackType = InternedKey::from_name("Track");
// The floor loop and the checks use this interned key, while the assignment road is handed the
// property as the text "year".
const InternedKey kYear = InternedKey::from_name("year");

// The parsed SET supplies only the statement shape for the checkpoint; its literal 1 is never
// written by this code. The query is parsed on the first call and kept, so later statements reuse
// it.
StatementCheckpoint open_statement(DirGraph& graph) {
  static const auto query = *ombrel::graph::languages::cypher::parser::parse_cypher("MATCH (t:Track) SET t.year = 1");
  return std::move(*StatementCheckpoint::open(graph, executor::write::statement_shape(query), std::nullopt));
}

// Every track's year through the assignment road; gives the properties it counted.
std::uint64_t assign_years(DirGraph& graph, std::int64_t base) {
  executor::SetMemos memos;
  // Fresh for each call, so the count returned at the end covers this pass alone.
  executor::MutationStats stats;
  executor::PendingNodeStamps pending;
  for (std::uint32_t node = 0; node < kTracks; ++node) {
    // The value depends on the node, so a write to the wrong node shows up: base 5 gives node 7
    // the year 12.
    const executor::NodePropertyAssignment assignment{.value = Value::int64(base + node), .property = "year",
                                                      .node = node};
    // A failed assignment gives 0, which the caller's comparison with kTracks turns into an error.
    if (!executor::apply_node_property_set(graph, assignment, memos, stats, pending)) return 0;
  }
  return stats.properties_set;
}

// The same cells straight into the store, each after its pre-image.
void set_years_at_slot(DirGraph& graph, std::int64_t base) {
  auto& storage = graph.backend.innermost_mut();
  // The journal is dereferenced for every row below, so this must run while a statement checkpoint
  // is open on the graph.
  undo::UndoJournal* journal = storage.open_undo_journal();
  auto& store = ombrel::graph::storage::make_private(*storage.column_store_mut(kTrackType));
  // The slot is looked up once, ahead of the loop, so the per-row cost is the capture and the
  // write.
  const std::uint16_t slot = *store.schema()->slot_of(kYear);
  for (std::uint32_t row = 0; row < kTracks; ++row) {
    // The capture has to come before the write, or the journal would record the new year as the
    // old one.
    undo::ColumnarPreImages::capture(store, row, kYear).record(*journal, kTrackType, row);
    benchmark::DoNotOptimize(store.set_at_slot(row, slot, Value::int64(base + row)));
  }
}

// Only the work is timed; opening and committing the statement stay outside. The commit keeps the
// written years, so the next statement starts from them.
template <class Work>
double timed_statement(DirGraph& graph, Work&& work) {
  auto checkpoint = open_statement(graph);
  const double seconds = bench_support::thread_cpu_seconds_of(work);
  std::move(checkpoint).commit(graph);
  return seconds;
}

void bench_assign_column_vs_set_at_slot(benchmark::State& state) {
  auto graph = bench_support::columnar_tracks(kTracks, 11);
  {
    // An untimed trial with base 5: the count must match and node 7 must read 12, then the
    // rollback must take that 12 away again.
    auto checkpoint = open_statement(*graph);
    if (assign_years(*graph, 5) != kTracks || graph->backend.get_node_property(7, kYear) != Value::int64(12)) {
      state.SkipWithError("the assignments did not land");
    }
    std::move(checkpoint).rollback(*graph);
    if (graph->backend.get_node_property(7, kYear) == Value::int64(12)) state.SkipWithError("no rollback");
  }
  double best_assign = 1e9, best_floor = 1e9;
  // Raised before every run, so each pass writes years one higher than the last: node 7 gets 8
  // from the first assignment run and 9 from the floor run after it.
  std::int64_t base = 0;
  for (auto _ : state) {
    const double assign = timed_statement(*graph, [&] { benchmark::DoNotOptimize(assign_years(*graph, ++base)); });
    best_assign = std::min(best_assign, assign);
    best_floor = std::min(best_floor, timed_statement(*graph, [&] { set_years_at_slot(*graph, ++base); }));
  }
  // Each least time is taken on its own, so the two may come from different iterations.
  state.counters["FIGURE_assign_column_vs_set_at_slot"] = best_assign / best_floor;
  state.counters["assign_ms"] = best_assign * 1e3;
  state.counters["set_at_slot_ms"] = best_floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
}
// The fixed count sets how many alternated pairs the least times are drawn from.
BENCHMARK(bench_assign_column_vs_set_at_slot)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
