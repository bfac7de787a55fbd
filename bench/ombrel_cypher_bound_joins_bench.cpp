// Patterns that meet at a bound or shared node, on the generated library of 100,000 Track
// nodes (memory storage) with their tempo bands and decades, each against its floor in the same
// run: the least of a few alternated rounds in processor time of the calling thread.
// FIGURE_cycle_from_bound_end_vs_anchored: tracks of a track's genre in the keys beside its key,
// the genre bound by a first MATCH and the second walked from it back to the track, over the same
// question walked from the track with the genre written by hand (goal at most 2).
// FIGURE_comma_pattern_vs_path: tracks per tempo band and decade asked as two comma patterns
// sharing the track, over the same question as one path (goal at most 2).
// FIGURE_second_match_vs_path: the energy spread per decade with the decade matched by a second
// MATCH from the track the first bound, over the same question as one path (goal at most 1.5).
// FIGURE_exists_candidates_vs_join: tracks per key with a similar track of one genre from before
// 1970, asked with an EXISTS of two hops, over the same question as a MATCH and a WITH DISTINCT
// (at most 6: every candidate is judged once, and once all are, the tracks that reach a passing
// one are marked by walking the first hop back from each, so a later row reads its mark instead
// of walking its first hop; that walk from each of the 100,000 rows made it 15, the walk of the
// whole pattern per row 180).
// Beside them, without a limit: not_exists_closing_ms, a NOT EXISTS closing onto a bound key.
// limit cycle_from_bound_end_vs_anchored <= 2
// limit comma_pattern_vs_path <= 2
// limit second_match_vs_path <= 1.5
// limit exists_candidates_vs_join <= 6
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/mutation/add_edges.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "support/best_of.hpp"
#include "support/keyed_music_library.hpp"
#include "support/load_average.hpp"
#include "support/music_query_run.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using bench_support::music_query::report_against_floor;
namespace keyed_music = bench_support::keyed_music;

const std::int64_t kTracks = bench_support::scaled<std::int64_t>(100'000, 5'000);
constexpr std::int64_t kSimilarPerTrack = 18;
constexpr int kTempoBands = 8;
constexpr int kDecades = 7;
constexpr std::int64_t kAskedTrack = 42;

// Per track one IN_TEMPO_BAND to its band of bpm and one FROM_DECADE to its decade of year.
void add_bands_and_decades(DirGraph& graph, std::int64_t tracks) {
  namespace mutation = ombrel::graph::mutation;
  keyed_music::must(mutation::add_nodes(graph, keyed_music::named_table("name", kTempoBands, "Band"), "TempoBand",
                                        "name", std::nullopt, std::nullopt)
                        .has_value(),
                    "tempo bands");
  keyed_music::must(mutation::add_nodes(graph, keyed_music::named_table("name", kDecades, "Decade"), "Decade", "name",
                                        std::nullopt, std::nullopt)
                        .has_value(),
                    "decades");
  std::vector<mutation::EdgeSpec> specs;
  specs.reserve(static_cast<std::size_t>(2 * tracks));
  for (std::int64_t i = 0; i < tracks; ++i) {
    const Value hash = Value::string(keyed_music::hash_text(i));
    const int band = static_cast<int>(keyed_music::spread(i, 0) * kTempoBands);
    const int decade = static_cast<int>(keyed_music::spread(i, 5) * kDecades);
    specs.push_back({"Track", "TempoBand", "IN_TEMPO_BAND", hash, Value::string(fmt::format("Band {}", band)), {}});
    specs.push_back({"Track", "Decade", "FROM_DECADE", hash, Value::string(fmt::format("Decade {}", decade)), {}});
  }
  keyed_music::must(mutation::add_edges_from_specs(graph, specs).has_value(), "band and decade relationships");
}

const DirGraph& library() {
  static const std::shared_ptr<DirGraph> graph = [] {
    auto built = keyed_music::build(kTracks, kSimilarPerTrack);
    add_bands_and_decades(*built, kTracks);
    return built;
  }();
  return *graph;
}

std::string asked_track() { return fmt::format("(p:Track {{content_hash: '{}'}})", keyed_music::hash_text(kAskedTrack)); }

void bench_cycle_from_bound_end(benchmark::State& state) {
  const std::string genre = fmt::format("Genre {}", keyed_music::genre_of(kAskedTrack));
  report_against_floor(
      state, library(),
      {fmt::format("MATCH {}-[:IN_GENRE]->(g:Genre) MATCH (g)<-[:IN_GENRE]-(n:Track)-[:IN_KEY]->(:Key)"
                   "-[:CAMELOT_ADJACENT]-(:Key)<-[:IN_KEY]-(p) RETURN n.title AS title ORDER BY title",
                   asked_track()),
       fmt::format("MATCH {}-[:IN_KEY]->(:Key)-[:CAMELOT_ADJACENT]-(:Key)<-[:IN_KEY]-(n:Track)-[:IN_GENRE]->"
                   "(:Genre {{name: '{}'}}) RETURN n.title AS title ORDER BY title",
                   asked_track(), genre),
       "bound_end_ms", "anchored_ms", "FIGURE_cycle_from_bound_end_vs_anchored", true});
  const std::string not_exists = fmt::format(
      "MATCH {}-[:IN_KEY]->(k:Key) MATCH (n:Track)-[:IN_GENRE]->(:Genre {{name: 'Genre 3'}}) "
      "WHERE NOT EXISTS {{ MATCH (k)-[:CAMELOT_ADJACENT]-(:Key)<-[:IN_KEY]-(n) }} RETURN count(n) AS n",
      asked_track());
  state.counters["not_exists_closing_ms"] = 1e3 * bench_support::thread_cpu_seconds_of([&] {
    benchmark::DoNotOptimize(bench_support::music_query::run_on(library(), not_exists));
  });
}
BENCHMARK(bench_cycle_from_bound_end)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_comma_pattern(benchmark::State& state) {
  report_against_floor(state, library(),
                       {"MATCH (t:Track)-[:IN_TEMPO_BAND]->(b:TempoBand), (t)-[:FROM_DECADE]->(d:Decade) "
                        "RETURN b.name AS band, d.name AS decade, count(*) AS n ORDER BY band, decade",
                        "MATCH (b:TempoBand)<-[:IN_TEMPO_BAND]-(t:Track)-[:FROM_DECADE]->(d:Decade) "
                        "RETURN b.name AS band, d.name AS decade, count(*) AS n ORDER BY band, decade",
                        "comma_ms", "path_ms", "FIGURE_comma_pattern_vs_path", true});
}
BENCHMARK(bench_comma_pattern)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_second_match(benchmark::State& state) {
  report_against_floor(state, library(),
                       {"MATCH (t:Track)-[:IN_TEMPO_BAND]->(b:TempoBand) MATCH (t)-[:FROM_DECADE]->(d:Decade) "
                        "RETURN d.name AS decade, stDev(t.energy) AS spread ORDER BY decade",
                        "MATCH (b:TempoBand)<-[:IN_TEMPO_BAND]-(t:Track)-[:FROM_DECADE]->(d:Decade) "
                        "RETURN d.name AS decade, stDev(t.energy) AS spread ORDER BY decade",
                        "second_match_ms", "path_ms", "FIGURE_second_match_vs_path", true});
}
BENCHMARK(bench_second_match)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_exists_candidates(benchmark::State& state) {
  report_against_floor(
      state, library(),
      {"MATCH (t:Track)-[:IN_KEY]->(k:Key) WHERE EXISTS { MATCH (t)-[:SIMILAR_TO]->(u:Track)-[:IN_GENRE]->"
       "(:Genre {name: 'Genre 5'}) WHERE u.year < 1970 } RETURN k.camelot AS key, count(t) AS tracks ORDER BY key",
       "MATCH (k:Key)<-[:IN_KEY]-(t:Track)-[:SIMILAR_TO]->(u:Track)-[:IN_GENRE]->(:Genre {name: 'Genre 5'}) "
       "WHERE u.year < 1970 WITH DISTINCT k, t RETURN k.camelot AS key, count(t) AS tracks ORDER BY key",
       "exists_ms", "join_ms", "FIGURE_exists_candidates_vs_join", true});
}
BENCHMARK(bench_exists_candidates)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
