// The two-step cycle rule over one node type of 1,000,000 Item nodes with 4,000,000 LINKS
// edges between them (3,000,000 at random, 500,000 mutual pairs) and 1,000,000 OTHER edges,
// in memory storage: execute_cycle_2step against a hand-written loop over edges_directed with
// a std::unordered_set of the type's nodes that builds the same rows,
// FIGURE_cycle_2step_vs_loop (goal at most 1.3). Both sides stay on the calling thread.
// limit cycle_2step_vs_loop <= 1.3
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/structural_rules.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

namespace rules = ombrel::graph::languages::cypher::executor::rule_procedures;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::languages::cypher::executor::CallParams;
using ombrel::graph::languages::cypher::executor::ResultRow;
using ombrel::graph::languages::cypher::ast::YieldItem;
using ombrel::graph::storage::Direction;
using ombrel::graph::storage::EdgeData;
using ombrel::graph::storage::GraphEdgeRef;
using ombrel::graph::storage::InternedKey;
using ombrel::graph::storage::NodeData;

// The two sizes in each constant keep the same proportions: both give 3 random LINKS, 1 LINKS edge
// from the mutual pairs and 1 OTHER edge per node. Changing one number alone shifts the density
// that the figure is measured at.
const std::uint32_t kItems = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
const std::uint32_t kRandomLinks = bench_support::scaled<std::uint32_t>(3'000'000, 30'000);
const std::uint32_t kMutualPairs = bench_support::scaled<std::uint32_t>(500'000, 5'000);
const std::uint32_t kOtherEdges = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);

DirGraph& linked_items() {
  // A function-local static is built on the first call and shared afterwards. The benchmark makes
  // that call before its timed loop, so building the graph is not measured.
  static DirGraph graph = [] {
    DirGraph g;
    (void)g.interner.get_or_intern("Item");
    (void)g.interner.get_or_intern("LINKS");
    (void)g.interner.get_or_intern("OTHER");
    const InternedKey item = InternedKey::from_name("Item");
    for (std::uint32_t i = 0; i < kItems; ++i) {
      const auto node = g.backend.add_node(NodeData{Value::int64(i), Value::null(), item, {}});
      // The loop side takes its nodes from this index, not from the node records. A node missing
      // here would never be visited as node_a nor accepted as node_b.
      g.type_indices.push_to_type("Item", *node);
    }
    // Each mutual pair adds two edges, hence the factor: 3,000,000 + 2 * 500,000 + 1,000,000 =
    // 5,000,000 edges.
    g.backend.reserve_edges(kRandomLinks + 2 * kMutualPairs + kOtherEdges);
    std::mt19937_64 rng(31);
    const auto any = [&] { return static_cast<std::uint32_t>(rng() % kItems); };
    const auto link = [&](std::uint32_t from, std::uint32_t to, const char* type) {
      (void)g.backend.add_edge(from, to, EdgeData{InternedKey::from_name(type), {}});
    };
    for (std::uint32_t e = 0; e < kRandomLinks; ++e) link(any(), any(), "LINKS");
    for (std::uint32_t p = 0; p < kMutualPairs; ++p) {
      // The ends are drawn once and reused, because the way back must join the same two nodes.
      // Both draws can hit the same node, which gives two self loops and no row.
      const std::uint32_t a = any();
      const std::uint32_t b = any();
      link(a, b, "LINKS");
      link(b, a, "LINKS");
    }
    for (std::uint32_t e = 0; e < kOtherEdges; ++e) link(any(), any(), "OTHER");
    return g;
  }();
  return graph;
}

// The floor: the same pairs found by a plain loop, one row each under node_a and node_b.
std::vector<ResultRow> loop_cycles(const DirGraph& graph) {
  const auto nodes = graph.type_indices.get("Item");
  // Every node of this graph is an Item, so the set rejects nothing here, but building it and
  // looking up each candidate is part of the floor's cost.
  std::unordered_set<std::uint32_t> members(nodes->begin(), nodes->end());
  const InternedKey links = InternedKey::from_name("LINKS");
  std::vector<ResultRow> rows;
  for (const std::uint32_t a : *nodes) {
    for (const GraphEdgeRef& out : graph.backend.edges_directed(a, Direction::Outgoing)) {
      // Requiring a target above a drops self loops and reports a cycle from its lower node only.
      // With edges 3 to 7 and 7 to 3, a = 3 gives the row (3, 7), while a = 7 sees target 3 and
      // skips it.
      if (out.conn_type != links || out.target <= a || !members.contains(out.target)) continue;
      for (const GraphEdgeRef& back : graph.backend.edges_directed(out.target, Direction::Outgoing)) {
        if (back.conn_type != links || back.target != a) continue;
        ResultRow row;
        row.nodes.insert("node_a", a);
        row.nodes.insert("node_b", out.target);
        rows.push_back(std::move(row));
        // One edge back is enough. Without the break, parallel edges back would repeat the row;
        // parallel edges out still give one row each, since the outer loop meets each of them.
        break;
      }
    }
  }
  return rows;
}

// Rows are compared position by position, so the two sides must agree on the order and on
// duplicates as well as on the pairs. Only the node bindings are compared, not the rest of a row.
bool same_pairs(const std::vector<ResultRow>& a, const std::vector<ResultRow>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].nodes.entries != b[i].nodes.entries) return false;
  }
  return true;
}

void bench_cycle_2step_vs_loop(benchmark::State& state) {
  const DirGraph& graph = linked_items();
  CallParams params;
  params.insert("type", Value::string("Item"));
  params.insert("edge", Value::string("LINKS"));
  // These names have to be the ones loop_cycles inserts, because same_pairs compares the whole
  // binding entries.
  const std::vector<YieldItem> yields{{"node_a", std::nullopt}, {"node_b", std::nullopt}};
  const auto ours = [&] { return rules::execute_cycle_2step(graph, params, yields, rules::RuleGuard{}); };
  const auto checked = ours();
  // The lower bound, 250,000 rows at full size, keeps two sides that both find little or nothing
  // from passing as equal.
  if (!checked || checked->size() < kMutualPairs / 2 || !same_pairs(*checked, loop_cycles(graph))) {
    state.SkipWithError("execute_cycle_2step differs from the loop");
    return;
  }
  double work = 0, floor = 0;
  for (auto _ : state) {
    std::tie(work, floor) = bench_support::best_thread_cpu_seconds(
        3, [&] { benchmark::DoNotOptimize(ours()); }, [&] { benchmark::DoNotOptimize(loop_cycles(graph)); });
  }
  state.counters["rows"] = static_cast<double>(checked->size());
  state.counters["cycle_2step_ms"] = work * 1e3;
  state.counters["loop_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_cycle_2step_vs_loop"] = work / floor;
}
// One iteration is enough because the body repeats both sides itself. With the count left open,
// the library would call the whole function again, check included, while searching for one.
BENCHMARK(bench_cycle_2step_vs_loop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
