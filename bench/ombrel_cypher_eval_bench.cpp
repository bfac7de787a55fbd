// The expression evaluator per row. `n.bpm * 2 + 1` over a million own-map Track nodes in
// memory storage, beside its floor: a hand-written loop that reads the property with
// get_node_property and calls the two checked operations. And `$xs[7]` read from a
// 100,000-element list parameter beside the same read from a 10-element one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "ombrel/datatypes/value_arithmetic.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "support/best_of.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::dir_graph::NodeData;
using ombrel::graph::storage::InternedKey;
using ombrel::graph::storage::PropertyStorage;
namespace cypher = ombrel::graph::languages::cypher;
using cypher::executor::CypherExecutor;
using cypher::executor::QueryParams;
using cypher::executor::ResultRow;

const std::uint32_t kNodes = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
const std::uint32_t kIndexReads = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr int kRounds = 5;

std::unique_ptr<DirGraph> make_tracks() {
  auto graph = std::make_unique<DirGraph>();
  const InternedKey track = *graph->interner.get_or_intern("Track");
  const InternedKey bpm = *graph->interner.get_or_intern("bpm");
  const InternedKey genre = *graph->interner.get_or_intern("genre");
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    PropertyStorage properties;
    properties.replace_all({{bpm, Value::int64(60 + i % 120)}, {genre, Value::string(i % 2 ? "rock" : "jazz")}});
    (void)graph->backend.add_node(NodeData{Value::string(fmt::format("t{}", i)), Value::string("Song"), track,
                                           std::move(properties)});
  }
  return graph;
}

cypher::ast::Expression returned(const char* text) {
  auto query = cypher::parser::parse_cypher(std::string("RETURN ") + text);
  return std::get<cypher::ast::ReturnClause>(query->clauses.front().form).items.front().expression;
}

std::int64_t evaluate_all(const CypherExecutor& executor, const cypher::ast::Expression& expr) {
  ResultRow row;
  row.nodes.insert("n", 0);
  std::int64_t sum = 0;
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    row.nodes.entries.front().second = i;
    const auto value = executor.evaluate_expression(expr, row);
    if (value.has_value() && value->is(ombrel::datatypes::Kind::Int64)) sum += value->as_int64();
  }
  return sum;
}

std::int64_t direct_all(const DirGraph& graph, InternedKey bpm) {
  const Value two = Value::int64(2);
  const Value one = Value::int64(1);
  std::int64_t sum = 0;
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    const auto stored = graph.backend.get_node_property(i, bpm);
    if (!stored.has_value()) continue;
    const auto doubled = ombrel::datatypes::arithmetic_mul_checked(*stored, two);
    if (!doubled.has_value()) continue;
    const auto value = ombrel::datatypes::arithmetic_add_checked(*doubled, one);
    if (value.has_value() && value->is(ombrel::datatypes::Kind::Int64)) sum += value->as_int64();
  }
  return sum;
}

void bench_property_arithmetic(benchmark::State& state) {
  const auto graph = make_tracks();
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(*graph, params, std::nullopt);
  const auto expr = returned("n.bpm * 2 + 1");
  const InternedKey bpm = InternedKey::from_name("bpm");
  if (evaluate_all(executor, expr) != direct_all(*graph, bpm)) state.SkipWithError("the two loops disagree");
  for (auto _ : state) benchmark::DoNotOptimize(evaluate_all(executor, expr));
  const auto [evaluated, floor] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(evaluate_all(executor, expr)); },
      [&] { benchmark::DoNotOptimize(direct_all(*graph, bpm)); });
  state.counters["FIGURE_eval_property_arith_vs_direct"] = evaluated / floor;
  state.counters["eval_ns_per_row"] = evaluated * 1e9 / kNodes;
  state.counters["direct_ns_per_row"] = floor * 1e9 / kNodes;
}

QueryParams list_parameter(std::int64_t length) {
  std::vector<Value> items;
  for (std::int64_t i = 0; i < length; ++i) items.push_back(Value::int64(i));
  QueryParams params;
  params["xs"] = Value::list(std::move(items));
  return params;
}

std::int64_t index_reads(const CypherExecutor& executor, const cypher::ast::Expression& expr) {
  const ResultRow row;
  std::int64_t sum = 0;
  for (std::uint32_t i = 0; i < kIndexReads; ++i) {
    const auto value = executor.evaluate_expression(expr, row);
    if (value.has_value() && value->is(ombrel::datatypes::Kind::Int64)) sum += value->as_int64();
  }
  return sum;
}

void bench_parameter_index(benchmark::State& state) {
  const DirGraph graph;
  const QueryParams large = list_parameter(100'000);
  const QueryParams small = list_parameter(10);
  const auto on_large = CypherExecutor::with_params(graph, large, std::nullopt);
  const auto on_small = CypherExecutor::with_params(graph, small, std::nullopt);
  const auto expr = returned("$xs[7]");
  if (index_reads(on_large, expr) != index_reads(on_small, expr)) state.SkipWithError("the two reads disagree");
  for (auto _ : state) benchmark::DoNotOptimize(index_reads(on_large, expr));
  const auto [large_seconds, small_seconds] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(index_reads(on_large, expr)); },
      [&] { benchmark::DoNotOptimize(index_reads(on_small, expr)); });
  state.counters["FIGURE_eval_param_index_large_vs_small"] = large_seconds / small_seconds;
  state.counters["large_ns_per_read"] = large_seconds * 1e9 / kIndexReads;
  state.counters["small_ns_per_read"] = small_seconds * 1e9 / kIndexReads;
}

}  // namespace

BENCHMARK(bench_property_arithmetic)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_parameter_index)->Unit(benchmark::kMillisecond)->Iterations(1);
