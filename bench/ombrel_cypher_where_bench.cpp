// The fast roads of WHERE, each against the general road over the same rows in the same run.
// FIGURE_exists_shortcut_vs_general: WHERE EXISTS { (a)-[:R]->(:T) } over 100,000 rows binding a
// node a with 10 R relationships (the last one, on every other node, to a T), answered by the
// one-hop walk, over the same predicate forced onto the pattern engine (goal at most 0.3).
// FIGURE_contains_filter_vs_general: WHERE contains(a, point(59.9, 10.7)) over 100,000 rows whose
// nodes carry small polygons (one in a hundred around the point, the others' boxes elsewhere)
// through the containment filter, over contains(a, point(59.9, 10.7)) = true, which the general
// evaluator judges (goal at most 0.5). Both run on one executor whose spatial cache is warm.
// limit contains_filter_vs_general <= 0.5
// limit exists_shortcut_vs_general <= 0.3
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_subquery.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

namespace cypher = ombrel::graph::languages::cypher;
using cypher::ResultRow;
using cypher::ResultSet;
using cypher::executor::CypherExecutor;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::InternedKey;

const std::uint32_t kAnchors = bench_support::scaled<std::uint32_t>(100'000, 1'000);
constexpr std::uint32_t kRelationshipsEach = 10;
constexpr std::uint32_t kTargets = 1000;
constexpr int kRounds = 3;

std::uint32_t add_node(DirGraph& graph, const std::string& type, std::uint32_t i,
                       std::vector<std::pair<std::string, Value>> properties = {}) {
  std::vector<ombrel::graph::storage::KeyValue> pairs;
  for (auto& [name, value] : properties) {
    (void)graph.interner.get_or_intern(name);
    pairs.emplace_back(InternedKey::from_name(name), std::move(value));
  }
  ombrel::graph::storage::PropertyStorage storage;
  storage.replace_all(std::move(pairs));
  const auto node = graph.backend.add_node(ombrel::graph::dir_graph::NodeData{
      Value::int64(i), Value::string(fmt::format("{} {}", type, i)), InternedKey::from_name(type), std::move(storage)});
  graph.type_indices.push_to_type(type, *node);
  return *node;
}

// A nodes 0..99,999, each with 10 R relationships to U nodes, every other one's last to a T.
DirGraph anchored_graph() {
  DirGraph graph;
  for (const char* name : {"A", "U", "T", "R"}) (void)graph.interner.get_or_intern(name);
  for (std::uint32_t i = 0; i < kAnchors; ++i) add_node(graph, "A", i);
  std::vector<std::uint32_t> others;
  std::vector<std::uint32_t> targets;
  for (std::uint32_t i = 0; i < kTargets; ++i) others.push_back(add_node(graph, "U", i));
  for (std::uint32_t i = 0; i < kTargets; ++i) targets.push_back(add_node(graph, "T", i));
  const InternedKey r = InternedKey::from_name("R");
  for (std::uint32_t a = 0; a < kAnchors; ++a) {
    for (std::uint32_t k = 0; k < kRelationshipsEach; ++k) {
      const bool to_target = k + 1 == kRelationshipsEach && a % 2 == 0;
      const std::uint32_t to = to_target ? targets[(a + k) % kTargets] : others[(a * 7 + k) % kTargets];
      (void)graph.backend.add_edge(a, to, ombrel::graph::storage::EdgeData{r, {}});
    }
  }
  return graph;
}

// A polygon of 0.2 degrees around (lat, lon), as WKT.
std::string square_around(double lat, double lon) {
  return fmt::format("POLYGON(({0} {1},{2} {1},{2} {3},{0} {3},{0} {1}))", lon - 0.1, lat - 0.1, lon + 0.1, lat + 0.1);
}

// Region nodes 0..99,999, one in a hundred around (59.9, 10.7), the rest spread far from it.
DirGraph polygon_graph() {
  DirGraph graph;
  (void)graph.interner.get_or_intern("Region");
  for (std::uint32_t i = 0; i < kAnchors; ++i) {
    const bool around = i % 100 == 0;
    const double lat = around ? 59.9 : -60.0 + static_cast<double>(i % 1000) * 0.1;
    const double lon = around ? 10.7 : -170.0 + static_cast<double>(i / 1000) * 0.3;
    add_node(graph, "Region", i, {{"wkt_geometry", Value::string(square_around(lat, lon))}});
  }
  return graph;
}

ResultSet rows_binding_a() {
  ResultSet set;
  set.rows.resize(kAnchors);
  for (std::uint32_t i = 0; i < kAnchors; ++i) set.rows[i].nodes.insert("a", i);
  return set;
}

// The predicate of "MATCH (a) WHERE <text> RETURN a".
cypher::ast::Predicate where_of(const std::string& text) {
  auto query = cypher::parser::parse_cypher("MATCH (a) WHERE " + text + " RETURN a");
  if (!query) return {};
  return std::get<cypher::ast::WhereClause>(query->clauses.at(1).form).predicate;
}

// Row sets built ahead, so that the timings hold the WHERE alone.
class RowSupply {
 public:
  explicit RowSupply(std::size_t count) : sets_(count) {
    for (ResultSet& set : sets_) set = rows_binding_a();
  }
  ResultSet next() { return used_ < sets_.size() ? std::move(sets_[used_++]) : rows_binding_a(); }

 private:
  std::vector<ResultSet> sets_;
  std::size_t used_ = 0;
};

std::optional<std::size_t> kept_rows(const CypherExecutor& executor, const cypher::ast::Predicate& predicate,
                                     ResultSet rows) {
  auto kept = executor.execute_where(predicate, std::move(rows));
  if (!kept) return std::nullopt;
  return kept->rows.size();
}

void bench_exists_shortcut(benchmark::State& state) {
  const DirGraph graph = anchored_graph();
  const cypher::executor::QueryParams params;
  const CypherExecutor executor = CypherExecutor::with_params(graph, params, std::nullopt);
  const cypher::ast::Predicate exists = where_of("EXISTS { (a)-[:R]->(:T) }");
  RowSupply supply(2 * kRounds);
  const auto general = [&] {
    cypher::executor::where_clause::ExistsObserver observer;
    observer.force_general = true;
    return kept_rows(executor, exists, supply.next());
  };
  const auto shortcut = kept_rows(executor, exists, rows_binding_a());
  if (!shortcut || *shortcut != kAnchors / 2 || general() != shortcut) {
    state.SkipWithError("the one-hop walk and the pattern engine keep other rows");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(kept_rows(executor, exists, supply.next())); },
        [&] { benchmark::DoNotOptimize(general()); });
  }
  state.counters["shortcut_ms"] = best.first * 1e3;
  state.counters["general_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_exists_shortcut_vs_general"] = best.first / best.second;
}
BENCHMARK(bench_exists_shortcut)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_contains_filter(benchmark::State& state) {
  const DirGraph graph = polygon_graph();
  const cypher::executor::QueryParams params;
  const CypherExecutor executor = CypherExecutor::with_params(graph, params, std::nullopt);
  const cypher::ast::Predicate filtered = where_of("contains(a, point(59.9, 10.7))");
  const cypher::ast::Predicate general = where_of("contains(a, point(59.9, 10.7)) = true");
  const auto kept = kept_rows(executor, filtered, rows_binding_a());
  if (!kept || *kept != kAnchors / 100 || kept_rows(executor, general, rows_binding_a()) != kept) {
    state.SkipWithError("the containment filter and the general evaluator keep other rows");
    return;
  }
  RowSupply supply(2 * kRounds);
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(kept_rows(executor, filtered, supply.next())); },
        [&] { benchmark::DoNotOptimize(kept_rows(executor, general, supply.next())); });
  }
  state.counters["filter_ms"] = best.first * 1e3;
  state.counters["general_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_contains_filter_vs_general"] = best.first / best.second;
}
BENCHMARK(bench_contains_filter)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
