// Statement checkpoints: opening a journaled checkpoint on a 1,000,000-node memory graph
// against the same on a 1,000-node graph with the same metadata; rolling back 100,000
// property writes on the large graph against making them; and the growth of two rollbacks
// (property writes, node creations) from one journal to one twice as long, the creations'
// above the floor of a one-node rollback.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/rollback.hpp"
#include "ombrel/graph/languages/cypher/executor/write/statement_shape.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "support/scale.hpp"

namespace {

using bench_support::scaled;

using ombrel::datatypes::ColumnType;
using ombrel::datatypes::DataFrame;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::dir_graph::rollback::StatementCheckpoint;
namespace mutation = ombrel::graph::mutation;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `count` tracks with an id, a title, a year, a play count and a genre, with an equality index
// on the genre and a range index on the year when `indexed`: the metadata does not depend on
// `count`.
DirGraph library(std::int64_t count, bool indexed = true) {
  std::vector<std::optional<std::int64_t>> ids, years, plays;
  std::vector<std::optional<std::string>> titles, genres;
  for (std::int64_t i = 0; i < count; ++i) {
    ids.push_back(i);
    years.push_back(1960 + i % 60);
    plays.push_back(i % 1000);
    titles.push_back(fmt::format("Track {}", i));
    genres.push_back(i % 3 == 0 ? "rock" : "jazz");
  }
  DataFrame table;
  (void)table.add_column("id", ColumnType::Int64, std::move(ids));
  (void)table.add_column("title", ColumnType::String, std::move(titles));
  (void)table.add_column("year", ColumnType::Int64, std::move(years));
  (void)table.add_column("plays", ColumnType::Int64, std::move(plays));
  (void)table.add_column("genre", ColumnType::String, std::move(genres));
  DirGraph graph;
  if (!mutation::add_nodes(graph, std::move(table), "Track", "id", "title", std::nullopt)) std::abort();
  if (!indexed) return graph;
  if (!ombrel::graph::dir_graph::create_index(graph, "Track", "genre")) std::abort();
  if (!ombrel::graph::dir_graph::create_range_index(graph, "Track", "year")) std::abort();
  return graph;
}

const ombrel::graph::languages::cypher::ast::CypherQuery& set_statement() {
  static const auto query = ombrel::graph::languages::cypher::parser::parse_cypher("MATCH (n:Track) SET n.plays = 1");
  return *query;
}

StatementCheckpoint open_journaled(DirGraph& graph) {
  auto checkpoint = StatementCheckpoint::open(graph, ombrel::graph::languages::cypher::executor::write::statement_shape(set_statement()), std::nullopt);
  if (!checkpoint || !std::holds_alternative<StatementCheckpoint::Journaled>(checkpoint->kind())) std::abort();
  return std::move(*checkpoint);
}

// Seconds per opening, over `rounds` openings each committed at once.
double open_seconds(DirGraph& graph, int rounds) {
  double total = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    StatementCheckpoint checkpoint = open_journaled(graph);
    total += seconds_since(start);
    std::move(checkpoint).commit(graph);
  }
  return total / rounds;
}

void bench_checkpoint_open_1m_vs_small(benchmark::State& state) {
  DirGraph large = library(scaled(1'000'000, 10'000));
  DirGraph small = library(1'000);
  double large_seconds = 0, small_seconds = 0;
  for (auto _ : state) {
    small_seconds += open_seconds(small, 200);
    large_seconds += open_seconds(large, 200);
  }
  state.counters["FIGURE_checkpoint_open_1m_vs_small"] = large_seconds / small_seconds;
  state.counters["open_1m_us"] = large_seconds * 1e6 / static_cast<double>(state.iterations());
  state.counters["open_1k_us"] = small_seconds * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(bench_checkpoint_open_1m_vs_small)->Iterations(3)->Unit(benchmark::kMillisecond);

struct WriteAndRollback {
  double write_seconds = 0;
  double rollback_seconds = 0;
};

// `writes` play-count writes to distinct tracks inside a journaled checkpoint, then its
// rollback; the graph is as before afterwards.
WriteAndRollback write_then_roll_back(DirGraph& graph, std::uint32_t writes) {
  const auto plays = *graph.interner.get_or_intern("plays");
  const std::uint32_t stride = graph.backend.node_count() / writes;
  WriteAndRollback times;
  StatementCheckpoint checkpoint = open_journaled(graph);
  auto start = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < writes; ++i) {
    if (!graph.backend.set_node_property(i * stride, plays, Value::int64(5000 + i))) std::abort();
  }
  times.write_seconds = seconds_since(start);
  start = std::chrono::steady_clock::now();
  std::move(checkpoint).rollback(graph);
  times.rollback_seconds = seconds_since(start);
  if (graph.backend.get_node_property(stride, plays) != Value::int64(stride % 1000)) std::abort();
  return times;
}

void bench_rollback_vs_writes(benchmark::State& state) {
  DirGraph graph = library(scaled(1'000'000, 10'000));
  WriteAndRollback total;
  for (auto _ : state) {
    const WriteAndRollback run = write_then_roll_back(graph, scaled(100'000, 1'000));
    total.write_seconds += run.write_seconds;
    total.rollback_seconds += run.rollback_seconds;
  }
  state.counters["FIGURE_rollback_vs_writes"] = total.rollback_seconds / total.write_seconds;
  state.counters["writes_ms"] = total.write_seconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["rollback_ms"] = total.rollback_seconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(bench_rollback_vs_writes)->Iterations(3)->Unit(benchmark::kMillisecond);

void bench_rollback_growth_writes(benchmark::State& state) {
  DirGraph graph = library(scaled(1'000'000, 10'000));
  double single = 0, twice = 0;
  for (auto _ : state) {
    single += write_then_roll_back(graph, scaled(100'000, 1'000)).rollback_seconds;
    twice += write_then_roll_back(graph, scaled(200'000, 2'000)).rollback_seconds;
  }
  state.counters["FIGURE_rollback_growth_writes_200k_vs_100k"] = twice / single;
}
BENCHMARK(bench_rollback_growth_writes)->Iterations(3)->Unit(benchmark::kMillisecond);

// Seconds to roll back a statement that loaded `rows` new tracks into `graph`.
double creation_rollback_seconds(DirGraph& graph, std::int64_t rows) {
  std::vector<std::optional<std::int64_t>> ids;
  for (std::int64_t i = 0; i < rows; ++i) ids.push_back(10'000'000 + i);
  DataFrame table;
  (void)table.add_column("id", ColumnType::Int64, std::move(ids));
  StatementCheckpoint checkpoint = open_journaled(graph);
  if (!mutation::add_nodes(graph, std::move(table), "Track", "id", std::nullopt, std::nullopt)) std::abort();
  const auto start = std::chrono::steady_clock::now();
  std::move(checkpoint).rollback(graph);
  return seconds_since(start);
}

// Without property indexes, so that what grows is the per-node entries.
void bench_rollback_growth_creates(benchmark::State& state) {
  DirGraph graph = library(scaled(200'000, 2'000), false);
  double one = 0, single = 0, twice = 0;
  for (auto _ : state) {
    one += creation_rollback_seconds(graph, 1);
    single += creation_rollback_seconds(graph, scaled(50'000, 500));
    twice += creation_rollback_seconds(graph, scaled(100'000, 1'000));
  }
  if (graph.backend.node_count() != scaled<std::size_t>(200'000, 2'000)) state.SkipWithError("rollback left nodes");
  // A rollback that removed nodes drops the type's id index whatever the journal's length (it
  // is rebuilt when next needed): that floor, the rollback of one creation, is taken off.
  state.counters["FIGURE_rollback_growth_creates_100k_vs_50k"] = (twice - one) / (single - one);
  state.counters["rollback_1_ms"] = one * 1e3 / static_cast<double>(state.iterations());
  state.counters["rollback_50k_ms"] = single * 1e3 / static_cast<double>(state.iterations());
  state.counters["rollback_100k_ms"] = twice * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(bench_rollback_growth_creates)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
