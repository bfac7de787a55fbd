// The compiled scan predicate n.bpm > 120 AND n.genre = 'rock' evaluated through one
// ScanRuntime over a million columnar Track nodes of one type, beside its floor: a hand-written
// loop over the same nodes that reads the same Float64 and string cells through the type's
// column store (get_cow and str_field) and applies the same tests.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/compiled_scan/scan_eval.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "support/best_of.hpp"
#include "support/columnar_tracks.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Kind;
using ombrel::datatypes::Truth;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::dir_graph::NodeData;
using ombrel::graph::storage::ColumnStore;
using ombrel::graph::storage::InternedKey;
using ombrel::graph::storage::KeyValue;
using ombrel::graph::storage::PropertyStorage;
namespace cypher = ombrel::graph::languages::cypher;
namespace exec = cypher::executor;

// Both counting loops walk the ids 0 to kNodes - 1 without asking the graph, so make_tracks must
// supply a node for each of them.
const std::uint32_t kNodes = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr int kRounds = 5;

std::unique_ptr<DirGraph> make_tracks() { return bench_support::columnar_tracks(kNodes, 65); }

// The text is wrapped in a whole query because the parser is given statements, not bare
// conditions. The text must parse, as the result is used directly. The predicate is returned as a
// copy, so it outlives the parsed query, and a query with no WHERE clause would give a default
// predicate.
cypher::ast::Predicate where_of(std::string_view text) {
  auto query = cypher::parser::parse_cypher("MATCH (n:Track) WHERE " + std::string(text) + " RETURN n");
  for (const auto& clause : query->clauses) {
    if (const auto* where = std::get_if<cypher::ast::WhereClause>(&clause.form)) return where->predicate;
  }
  return {};
}

std::uint64_t count_compiled(const exec::CypherExecutor& executor, const exec::ScanPred& pred,
                             const std::vector<std::string>& slots) {
  // The runtime and the empty row are made once per call and reused for every node, so their setup
  // is spread over the whole scan, and no runtime state passes from one timed round to the next.
  exec::ScanRuntime runtime(slots);
  exec::ResultRow row;
  std::uint64_t passing = 0;
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    // The frame receives a pointer into this view, so the view has to stay alive until
    // evaluate_scan returns. A node without a view is passed on as a null pointer.
    const auto view = runtime.bind(executor.graph, i);
    const auto truth = exec::evaluate_scan(pred, exec::ScanFrame{executor, runtime, view ? &*view : nullptr, row});
    // Only a successful evaluation that is exactly True adds one; an error or another truth value
    // adds nothing, as a WHERE clause would drop the row.
    passing += truth.has_value() && *truth == Truth::True;
  }
  return passing;
}

std::uint64_t count_by_hand(const DirGraph& graph) {
  // The store and both keys are looked up once, outside the loop, so the floor pays only for cell
  // reads and tests. The type must have a column store.
  const ColumnStore& store = *graph.backend.column_store(InternedKey::from_name("Track"));
  const InternedKey bpm = InternedKey::from_name("bpm");
  const InternedKey genre = InternedKey::from_name("genre");
  std::uint64_t passing = 0;
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    const NodeData* record = graph.backend.node_weight(i);
    // Cells are addressed by the node's row in the store, not by its id, so the row is read from
    // each record.
    const std::uint32_t row = *record->properties.columnar_row();
    const auto tempo = store.get_cow(row, bpm);
    // The test is strict, so a tempo of exactly 120 fails. Written as a negated greater-than, it
    // also rejects NaN, which a plain <= 120 test would let through. Genre is read only for nodes
    // that pass.
    if (!tempo.has_value() || !tempo->is(Kind::Float64) || !(tempo->as_float64() > 120)) continue;
    const auto text = store.str_field(row, genre);
    // The result is kept in a named variable because get_if needs its address. If it holds another
    // alternative, the pointer is null and the node is not counted.
    const auto* borrowed = std::get_if<ombrel::graph::storage::StrBorrowed>(&text);
    passing += borrowed != nullptr && borrowed->text == "rock";
  }
  return passing;
}

void bench_compiled_scan_predicate(benchmark::State& state) {
  const auto graph = make_tracks();
  const exec::QueryParams params;
  const auto executor = exec::CypherExecutor::with_params(*graph, params, std::nullopt);
  const auto predicate = where_of("n.bpm > 120 AND n.genre = 'rock'");
  // The name must be the variable that where_of binds in its MATCH text.
  exec::ScanCompiler compiler("n", exec::scan_compilation_enabled(*graph));
  const exec::ScanPred compiled = compiler.compile(predicate);
  const std::uint64_t expected = count_by_hand(*graph);
  const bool agree = count_compiled(executor, compiled, compiler.slots()) == expected;
  // Equal counts alone do not show that the predicate was compiled, so that is tested separately.
  // A zero count is refused because two scans that find nothing would agree trivially.
  if (!exec::is_compiled(compiled) || expected == 0 || !agree) {
    state.SkipWithError("the compiled scan and the loop disagree");
    return;
  }
  // This loop feeds the library's own time and item rate. The figure comes from the separate
  // rounds below, where scan and floor are measured in the same call.
  for (auto _ : state) benchmark::DoNotOptimize(count_compiled(executor, compiled, compiler.slots()));
  const auto [scan, floor] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(count_compiled(executor, compiled, compiler.slots())); },
      [&] { benchmark::DoNotOptimize(count_by_hand(*graph)); });
  state.counters["FIGURE_compiled_scan_vs_loop"] = scan / floor;
  state.counters["scan_ns_per_node"] = scan * 1e9 / kNodes;
  state.counters["floor_ns_per_node"] = floor * 1e9 / kNodes;
  state.counters["load_average"] = bench_support::load_average();
  state.SetItemsProcessed(state.iterations() * kNodes);
}

}  // namespace

BENCHMARK(bench_compiled_scan_predicate)->Unit(benchmark::kMillisecond)->Iterations(3);
