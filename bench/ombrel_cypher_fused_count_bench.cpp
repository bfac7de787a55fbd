// Counting without rows against its floors in the same run (the best of five rounds of the
// calling thread's processor time: both sides stay on one thread).
// FIGURE_fused_group_count_vs_loop: the fused MATCH (a:Artist)<-[:BY]-(t:Track) RETURN a,
// count(*) over 10,000 artists and 1,000,000 tracks, over a hand-written loop that calls the
// storage's count_edges_filtered for every artist (goal at most 1.5).
// FIGURE_fused_typed_count_scaling: a FusedCountTypedNode count on a graph of 1,000,000 nodes
// over the same count on a graph of 1,000 nodes (goal at most 2: no scan at query time).
// limit fused_group_count_vs_loop <= 1.5
// limit fused_typed_count_scaling <= 2
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/music_graph.hpp"
#include "support/scale.hpp"

namespace {

namespace cypher = ombrel::graph::languages::cypher;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::Direction;
using ombrel::graph::storage::InternedKey;

// Both argument pairs keep 100 tracks per artist, so the work per group stays the same at either
// size. kTracks must not fall below kArtists: an artist without a track matches nothing and gives
// no row, and the check that wants kArtists rows would then fail.
const std::uint32_t kArtists = bench_support::scaled<std::uint32_t>(10'000, 100);
const std::uint32_t kTracks = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr int kRounds = 5;
const int kCountCalls = bench_support::scaled<int>(200'000, 2'000);

// Artists first, then tracks, track i by artist i % kArtists.
std::unique_ptr<DirGraph> catalogue_graph() {
  auto graph = std::make_unique<DirGraph>();
  const InternedKey by = *graph->interner.get_or_intern("BY");
  for (std::uint32_t i = 0; i < kArtists; ++i) {
    bench_support::add_music_node(*graph, "Artist", Value::int64(i), Value::string(fmt::format("artist{}", i)), {});
  }
  for (std::uint32_t i = 0; i < kTracks; ++i) {
    // The edge below uses i % kArtists directly as a node index, which works only because the
    // artists were added first to an empty graph. With 10,000 artists, track 10,003 gets an edge
    // to node 3. The edge runs from track to artist, so an artist sees its tracks as incoming
    // edges.
    const std::uint32_t track = bench_support::add_music_node(*graph, "Track", Value::int64(kArtists + i),
                                                              Value::string(fmt::format("track{}", i)), {});
    (void)graph->backend.add_edge(track, i % kArtists, ombrel::graph::storage::EdgeData{by, {}});
  }
  return graph;
}

// Puts the fused clause together by hand from the first two parsed clauses, so that the executor's
// fused method can be called directly. The text must be a MATCH followed by a RETURN, since
// std::get throws on another form. A text that does not parse, or has fewer than two clauses,
// gives a default clause and no error.
cypher::ast::FusedMatchReturnAggregate fused_clause(const std::string& text) {
  auto query = cypher::parser::parse_cypher(text);
  if (!query || query->clauses.size() < 2) return {};
  return {std::get<cypher::ast::MatchClause>(query->clauses[0].form),
          std::get<cypher::ast::ReturnClause>(query->clauses[1].form), std::nullopt, std::nullopt, false, std::nullopt, std::nullopt};
}

// The floor: one storage call per artist, added up. A count that fails adds 0, so the sum falls
// short of kTracks and the caller's check sees it. The graph must hold the type Artist, as the
// looked-up index is dereferenced directly.
std::uint64_t loop_counts(const DirGraph& graph) {
  const InternedKey by = InternedKey::from_name("BY");
  const InternedKey track = InternedKey::from_name("Track");
  const auto artists = graph.type_indices.get("Artist");
  std::uint64_t total = 0;
  for (const std::uint32_t artist : *artists) {
    total += graph.backend.count_edges_filtered(artist, Direction::Incoming, by, track, std::nullopt).value_or(0);
  }
  return total;
}

void bench_fused_group_count_vs_loop(benchmark::State& state) {
  const auto graph = catalogue_graph();
  const cypher::executor::QueryParams params;
  const auto executor = cypher::executor::CypherExecutor::with_params(*graph, params, std::nullopt);
  const auto clause = fused_clause("MATCH (a:Artist)<-[:BY]-(t:Track) RETURN a, count(*)");
  // An error becomes 0 rows, which can't pass for a right answer because kArtists is above 0.
  auto fused = [&] {
    auto result = executor.execute_fused_match_return_aggregate(clause, {});
    return result ? result->rows.size() : 0;
  };
  // Runs both sides once before the timing, so a wrong answer ends the benchmark without a figure.
  if (fused() != kArtists || loop_counts(*graph) != kTracks) {
    state.SkipWithError("the fused count or the loop counted other than one row per artist and every track");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_thread_cpu_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(fused()); }, [&] { benchmark::DoNotOptimize(loop_counts(*graph)); });
  }
  state.counters["fused_ms"] = best.first * 1e3;
  state.counters["loop_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_fused_group_count_vs_loop"] = best.first / best.second;
}
// One iteration is enough, as the kRounds repeats happen inside the timing helper; with more, only
// the last pair of times would be kept.
BENCHMARK(bench_fused_group_count_vs_loop)->Unit(benchmark::kMillisecond)->Iterations(1);

// Even i gives a Track, so an even node count holds exactly half Tracks: 1,000 nodes hold 500. The
// Albums make a count that ignores the type come out twice too high.
std::unique_ptr<DirGraph> typed_graph(std::uint32_t nodes) {
  auto graph = std::make_unique<DirGraph>();
  for (std::uint32_t i = 0; i < nodes; ++i) {
    bench_support::add_music_node(*graph, i % 2 == 0 ? "Track" : "Album", Value::int64(i), Value::null(), {});
  }
  return graph;
}

void bench_fused_typed_count_scaling(benchmark::State& state) {
  // These sizes are fixed, not scaled, because the check below expects 500 and 500,000 Tracks.
  const auto small = typed_graph(1'000);
  const auto large = typed_graph(1'000'000);
  const cypher::executor::QueryParams params;
  const auto on_small = cypher::executor::CypherExecutor::with_params(*small, params, std::nullopt);
  const auto on_large = cypher::executor::CypherExecutor::with_params(*large, params, std::nullopt);
  // The name "c" is also the column that counts reads back, so the two must change together.
  const cypher::ast::Clause clause{cypher::ast::FusedCountTypedNode{"Track", "c"}};
  // Repeats the count kCountCalls times so that a very short call adds up to a measurable time.
  // Both graphs get the same number of calls, so the ratio of the totals is the ratio per call.
  auto counts = [&](const cypher::executor::CypherExecutor& executor) {
    std::int64_t total = 0;
    for (int i = 0; i < kCountCalls; ++i) {
      auto result = executor.execute_fused_count_clause(clause);
      total += result ? result->rows.front().projected.get("c")->as_int64() : 0;
    }
    return total;
  };
  // The expected totals need 64 bits: 500,000 * 200,000 is 100,000,000,000, far beyond a 32-bit
  // int.
  if (counts(on_small) != std::int64_t{500} * kCountCalls || counts(on_large) != std::int64_t{500'000} * kCountCalls) {
    state.SkipWithError("the typed count is not half of each graph");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_thread_cpu_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(counts(on_large)); }, [&] { benchmark::DoNotOptimize(counts(on_small)); });
  }
  state.counters["large_ns_per_count"] = best.first * 1e9 / kCountCalls;
  state.counters["small_ns_per_count"] = best.second * 1e9 / kCountCalls;
  state.counters["load_average"] = bench_support::load_average();
  // The large graph is timed first, so it is the numerator. A cost that does not depend on the
  // size gives about 1, while a scan over 1,000 times the nodes would push the ratio towards
  // 1,000.
  state.counters["FIGURE_fused_typed_count_scaling"] = best.first / best.second;
}
BENCHMARK(bench_fused_typed_count_scaling)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
