// The transitivity rule over a memory graph of 200,000 nodes and 1,000,000 edges of one
// relationship (random out-degree 1 to 10, about 5 million open two-step chains):
// execute_transitivity_violation against a hand-written loop over edges_directed with a
// std::unordered_set of each node's direct successors that builds the same rows,
// FIGURE_transitivity_vs_loop (goal at most 1.3). Both sides stay on the calling thread.
// limit transitivity_vs_loop <= 1.3
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <random>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/ontology_rules.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

namespace rules = ombrel::graph::languages::cypher::executor::rule_procedures;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::languages::cypher::ast::YieldItem;
using ombrel::graph::languages::cypher::executor::CallParams;
using ombrel::graph::languages::cypher::executor::ResultRow;
using ombrel::graph::storage::Direction;
using ombrel::graph::storage::EdgeData;
using ombrel::graph::storage::GraphEdgeRef;
using ombrel::graph::storage::InternedKey;
using ombrel::graph::storage::NodeData;

const std::uint32_t kNodes = bench_support::scaled<std::uint32_t>(200'000, 2'000);
const std::uint32_t kEdges = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr std::uint32_t kMaxDegree = 10;

// Out-degrees drawn from 1 to 10, then lowered one at a time at random nodes until they sum to
// kEdges, so that every node keeps at least one edge.
std::vector<std::uint32_t> out_degrees(std::mt19937_64& rng) {
  std::vector<std::uint32_t> degrees(kNodes);
  std::uint64_t total = 0;
  for (std::uint32_t& degree : degrees) {
    degree = 1 + static_cast<std::uint32_t>(rng() % kMaxDegree);
    total += degree;
  }
  while (total > kEdges) {
    std::uint32_t& degree = degrees[rng() % kNodes];
    if (degree == 1) continue;
    --degree;
    --total;
  }
  return degrees;
}

DirGraph& linked_graph() {
  static DirGraph graph = [] {
    DirGraph g;
    (void)g.interner.get_or_intern("Item");
    (void)g.interner.get_or_intern("LINKS");
    const InternedKey item = InternedKey::from_name("Item");
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      const auto node = g.backend.add_node(NodeData{Value::int64(i), Value::null(), item, {}});
      g.type_indices.push_to_type("Item", *node);
    }
    g.backend.reserve_edges(kEdges);
    std::mt19937_64 rng(203);
    const std::vector<std::uint32_t> degrees = out_degrees(rng);
    for (std::uint32_t a = 0; a < kNodes; ++a) {
      for (std::uint32_t e = 0; e < degrees[a]; ++e) {
        const auto target = static_cast<std::uint32_t>(rng() % kNodes);
        (void)g.backend.add_edge(a, target, EdgeData{InternedKey::from_name("LINKS"), {}});
      }
    }
    return g;
  }();
  return graph;
}

ResultRow chain_row(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  ResultRow row;
  row.nodes.entries.reserve(3);
  row.nodes.insert("a", a);
  row.nodes.insert("b", b);
  row.nodes.insert("c", c);
  return row;
}

// The floor: the same chains found by a plain loop, one row each under a, b and c.
std::vector<ResultRow> loop_chains(const DirGraph& graph) {
  const InternedKey links = InternedKey::from_name("LINKS");
  std::vector<ResultRow> rows;
  std::unordered_set<std::uint32_t> direct;
  for (const std::uint32_t a : graph.backend.node_indices()) {
    direct.clear();
    for (const GraphEdgeRef& out : graph.backend.edges_directed(a, Direction::Outgoing)) {
      if (out.conn_type == links) direct.insert(out.target);
    }
    for (const std::uint32_t b : direct) {
      for (const GraphEdgeRef& out : graph.backend.edges_directed(b, Direction::Outgoing)) {
        const std::uint32_t c = out.target;
        if (out.conn_type != links || c == a || c == b || direct.contains(c)) continue;
        rows.push_back(chain_row(a, b, c));
      }
    }
  }
  return rows;
}

// A digest of the rows that ignores their order, so that two results compare without both
// being held at once.
std::pair<std::size_t, std::uint64_t> chain_digest(const std::vector<ResultRow>& rows) {
  std::uint64_t sum = 0;
  for (const ResultRow& row : rows) {
    std::uint64_t h = 0;
    for (const auto& [name, node] : row.nodes.entries) h = h * 1'000'003 + std::hash<std::string>{}(name) + node;
    sum += h * 0x9e3779b97f4a7c15ULL;
  }
  return {rows.size(), sum};
}

void bench_transitivity_vs_loop(benchmark::State& state) {
  const DirGraph& graph = linked_graph();
  CallParams params;
  params.insert("rel", Value::string("LINKS"));
  const std::vector<YieldItem> yields{{"a", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}};
  const auto ours = [&] { return rules::execute_transitivity_violation(graph, params, yields, rules::RuleGuard{}); };
  std::pair<std::size_t, std::uint64_t> digest;
  {
    const auto checked = ours();
    if (!checked) {
      state.SkipWithError(checked.error().c_str());
      return;
    }
    digest = chain_digest(*checked);
  }
  if (digest.first < kNodes || digest != chain_digest(loop_chains(graph))) {
    state.SkipWithError("execute_transitivity_violation differs from the loop");
    return;
  }
  double work = 0, floor = 0;
  for (auto _ : state) {
    std::tie(work, floor) = bench_support::best_thread_cpu_seconds(
        3, [&] { benchmark::DoNotOptimize(ours()); }, [&] { benchmark::DoNotOptimize(loop_chains(graph)); });
  }
  state.counters["rows"] = static_cast<double>(digest.first);
  state.counters["transitivity_ms"] = work * 1e3;
  state.counters["loop_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_transitivity_vs_loop"] = work / floor;
}
BENCHMARK(bench_transitivity_vs_loop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
