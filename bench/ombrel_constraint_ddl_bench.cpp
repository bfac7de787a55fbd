// CREATE CONSTRAINT ... IS UNIQUE through execute_mut over 1,000,000 nodes holding distinct
// String values, against inserting the same values into a std::unordered_map<std::string,
// std::uint32_t> (the floor: a declaration adds the statement, the reads of the stored values
// and the duplicate check to the hash build).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/data_frame.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/session/execute_options.hpp"
#include "support/best_of.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::ColumnType;
using ombrel::datatypes::DataFrame;
using ombrel::graph::dir_graph::DirGraph;
namespace mutation = ombrel::graph::mutation;
namespace session = ombrel::graph::session;

const std::uint32_t kNodes = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr int kRounds = 3;
constexpr std::string_view kDeclare = "CREATE CONSTRAINT FOR (n:T) REQUIRE n.k IS UNIQUE";
constexpr std::string_view kWithdraw = "DROP CONSTRAINT `T.k`";

// Account-like keys, distinct and of realistic length.
std::vector<std::string> distinct_keys() {
  std::vector<std::string> keys;
  keys.reserve(kNodes);
  for (std::uint64_t i = 0; i < kNodes; ++i) keys.push_back(fmt::format("user{:07}@example.org", i * 7919 % kNodes));
  return keys;
}

DirGraph keyed_nodes(const std::vector<std::string>& keys) {
  std::vector<std::optional<std::int64_t>> ids;
  std::vector<std::optional<std::string>> values;
  ids.reserve(keys.size());
  values.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ids.push_back(static_cast<std::int64_t>(i));
    values.push_back(keys[i]);
  }
  DataFrame table;
  (void)table.add_column("id", ColumnType::Int64, std::move(ids));
  (void)table.add_column("k", ColumnType::String, std::move(values));
  DirGraph graph;
  (void)mutation::add_nodes(graph, std::move(table), "T", "id", std::nullopt, std::nullopt);
  return graph;
}

// Declares the constraint; false unless it was added over every node.
bool declare(DirGraph& graph) {
  const auto outcome = session::execute_mut(graph, kDeclare, session::ExecuteOptions{});
  if (!outcome || !outcome->result.mutation_stats || outcome->result.mutation_stats->constraints_added != 1) {
    return false;
  }
  return graph.unique_indices.size() == 1 && graph.unique_indices.begin()->second.size() == kNodes;
}

bool withdraw(DirGraph& graph) { return session::execute_mut(graph, kWithdraw, session::ExecuteOptions{}).has_value(); }

std::size_t hash_build(const std::vector<std::string>& keys) {
  std::unordered_map<std::string, std::uint32_t> map;
  map.reserve(keys.size());
  for (std::uint32_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], i);
  return map.size();
}

void bench_unique_constraint_vs_hash_build(benchmark::State& state) {
  const std::vector<std::string> keys = distinct_keys();
  DirGraph graph = keyed_nodes(keys);
  if (!declare(graph) || !withdraw(graph) || !graph.unique_indices.empty()) {
    state.SkipWithError("the declaration did not index every node, or did not drop again");
    return;
  }
  double best_declare = 1e9, best_floor = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      bool declared = false;
      best_declare = std::min(best_declare, bench_support::thread_cpu_seconds_of([&] { declared = declare(graph); }));
      if (!declared || !withdraw(graph)) state.SkipWithError("the declaration failed");
      std::size_t built = 0;
      best_floor = std::min(best_floor, bench_support::thread_cpu_seconds_of([&] { built = hash_build(keys); }));
      if (built != kNodes) state.SkipWithError("the floor lost keys");
    }
  }
  state.counters["FIGURE_unique_constraint_vs_hash_build"] = best_declare / best_floor;
  state.counters["declare_ms"] = best_declare * 1e3;
  state.counters["hash_map_ms"] = best_floor * 1e3;
}
BENCHMARK(bench_unique_constraint_vs_hash_build)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
