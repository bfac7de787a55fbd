// Counts over a path of three hops on a generated library of 100,000 Track nodes and about
// 2,000,000 relationships (memory storage), through execute_read with the default options.
// FIGURE_genre_cycle_vs_adjacency_loop: per genre, the similar pairs of tracks that share it
// and the distinct tracks reached, MATCH (g:Genre)<-[:IN_GENRE]-(t)-[:SIMILAR_TO]->(u)
// -[:IN_GENRE]->(g) WHERE u <> t RETURN g.name, count(*), count(DISTINCT u), against a hand
// loop over the relationship lists that reads each track's genre once into an array and then
// walks genre, track and similar track in the query's order, comparing the two tracks'
// genres and marking the distinct ones. Both are timed in processor time of the whole
// process, since the query counts on the query pool: the least of a few alternated rounds
// (goal at most 1.5).
// FIGURE_key_path_average_vs_adjacency_loop: per key, the genre paths of its tracks and their
// mean energy, MATCH (t:Track)-[:IN_GENRE]->(g:Genre) MATCH (t)-[:IN_KEY]->(k:Key) RETURN
// k.camelot, count(*), avg(t.energy), against a hand loop that walks genre, track and key in
// the query's order (its two patterns are joined at the track into one path from the genre)
// and adds each path's energy, read from the Track column store, to its key's sums; processor
// time of the whole process as above (goal at most 3).
// limit genre_cycle_vs_adjacency_loop <= 1.5
// limit key_path_average_vs_adjacency_loop <= 3
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/column_store_map.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/best_of.hpp"
#include "support/keyed_music_library.hpp"
#include "support/load_average.hpp"
#include "support/music_query_run.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::Direction;
using ombrel::graph::storage::InternedKey;
namespace keyed_music = bench_support::keyed_music;

const std::int64_t kTracks = bench_support::scaled<std::int64_t>(100'000, 1'000);
constexpr std::int64_t kSimilarPerTrack = 18;
constexpr int kRounds = 5;
constexpr std::uint32_t kNoGenre = 0xFFFFFFFFu;

const DirGraph& library() {
  static const std::shared_ptr<DirGraph> graph = keyed_music::build(kTracks, kSimilarPerTrack);
  return *graph;
}

using bench_support::music_query::Rows;

const std::string kGenreCycle =
    "MATCH (g:Genre)<-[:IN_GENRE]-(t:Track)-[:SIMILAR_TO]->(u:Track)-[:IN_GENRE]->(g) WHERE u <> t "
    "RETURN g.name AS genre, count(*) AS links, count(DISTINCT u) AS tracks ORDER BY genre";

// The process's processor time for `work`, in seconds: every thread's, the query pool's too.
template <class Work>
double process_cpu_seconds_of(Work&& work) {
  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  work();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(end.tv_nsec - start.tv_nsec);
}

struct GenreCounts {
  std::int64_t links = 0;
  std::int64_t tracks = 0;
};

// The floor: each track's one genre read into an array by one walk of its relationships, then,
// in the query's order, per genre its tracks and per track its similar tracks, counted where
// the genres agree; the distinct ones by a mark a track. Knows what the generated graph holds:
// one genre a track.
std::map<std::string, GenreCounts> adjacency_loop() {
  const DirGraph& graph = library();
  const auto& backend = graph.backend;
  const InternedKey in_genre = InternedKey::from_name("IN_GENRE");
  const InternedKey similar = InternedKey::from_name("SIMILAR_TO");
  const std::vector<std::uint32_t> tracks = graph.type_indices.get("Track")->to_vec();
  std::vector<std::uint32_t> genre(backend.node_slot_bound(), kNoGenre);
  for (const std::uint32_t t : tracks) {
    for (const auto& e : backend.edges_directed_filtered(t, Direction::Outgoing, in_genre)) genre[t] = e.target;
  }
  std::vector<std::uint32_t> seen(backend.node_slot_bound(), kNoGenre);
  std::vector<GenreCounts> counts(backend.node_slot_bound());
  for (const std::uint32_t g : graph.type_indices.get("Genre")->to_vec()) {
    for (const auto& in : backend.edges_directed_filtered(g, Direction::Incoming, in_genre)) {
      const std::uint32_t t = in.source;
      for (const auto& e : backend.edges_directed_filtered(t, Direction::Outgoing, similar)) {
        if (e.target == t || genre[e.target] != g) continue;
        ++counts[g].links;
        if (seen[e.target] != g) {
          seen[e.target] = g;
          ++counts[g].tracks;
        }
      }
    }
  }
  std::map<std::string, GenreCounts> by_name;
  for (const std::uint32_t g : graph.type_indices.get("Genre")->to_vec()) {
    if (counts[g].links == 0) continue;
    const auto name = backend.get_node_id(g);  // a genre's name is its id
    by_name[name ? std::string(name->as_string()) : std::string()] = counts[g];
  }
  return by_name;
}

bool rows_match_floor(const Rows& rows, const std::map<std::string, GenreCounts>& floor) {
  if (rows.size() != floor.size()) return false;
  for (const auto& row : rows) {
    const auto found = floor.find(std::string(row[0].as_string()));
    if (found == floor.end() || !(row[1] == Value::int64(found->second.links)) ||
        !(row[2] == Value::int64(found->second.tracks))) {
      return false;
    }
  }
  return true;
}

// Times `query` against the hand loop `floor` once `agree` finds their answers alike, and
// reports the ratio as `figure`.
template <class Floor, class Agree>
void time_against_floor(benchmark::State& state, const std::string& query, Floor&& floor, Agree&& agree,
                        const char* figure) {
  const Rows rows = bench_support::music_query::run_on(library(), query);
  if (rows.empty() || !agree(rows, floor())) {
    state.SkipWithError("the query and the hand loop disagree");
    return;
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_measured(
        kRounds, [](auto& run) { return process_cpu_seconds_of(run); },
        [&] { benchmark::DoNotOptimize(bench_support::music_query::run_on(library(), query)); },
        [&] { benchmark::DoNotOptimize(floor()); });
  }
  state.counters["query_cpu_ms"] = best.first * 1e3;
  state.counters["floor_cpu_ms"] = best.second * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters[figure] = best.first / best.second;
}

void bench_genre_cycle(benchmark::State& state) {
  time_against_floor(state, kGenreCycle, adjacency_loop, rows_match_floor, "FIGURE_genre_cycle_vs_adjacency_loop");
}
BENCHMARK(bench_genre_cycle)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::string kKeyAverage =
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) MATCH (t)-[:IN_KEY]->(k:Key) "
    "RETURN k.camelot AS key, count(*) AS tracks, avg(t.energy) AS energy ORDER BY key";

struct KeyMean {
  std::int64_t paths = 0;
  std::int64_t valued = 0;
  double sum = 0.0;
};

// The floor: per genre its tracks and per track its keys, each path adding the track's energy
// cell, read from the Track column store at the row its record names, to its key's sums. A walk
// of the tracks in label order would read their relationships in the order they were stored,
// which the query's walk from the genres does not.
std::map<std::string, KeyMean> key_average_loop() {
  const DirGraph& graph = library();
  const auto& backend = graph.backend;
  const InternedKey in_genre = InternedKey::from_name("IN_GENRE");
  const InternedKey in_key = InternedKey::from_name("IN_KEY");
  const InternedKey energy = InternedKey::from_name("energy");
  const auto& store = *backend.column_store(InternedKey::from_name("Track"));
  std::vector<KeyMean> sums(backend.node_slot_bound());
  for (const std::uint32_t g : graph.type_indices.get("Genre")->to_vec()) {
    for (const auto& in : backend.edges_directed_filtered(g, Direction::Incoming, in_genre)) {
      const std::uint32_t t = in.source;
      const auto cell = store.get_cow(*backend.node_weight(t)->properties.columnar_row(), energy);
      const bool valued = cell && cell->is(ombrel::datatypes::Kind::Float64);
      for (const auto& k : backend.edges_directed_filtered(t, Direction::Outgoing, in_key)) {
        KeyMean& sum = sums[k.target];
        ++sum.paths;
        if (!valued) continue;
        ++sum.valued;
        sum.sum += cell->as_float64();
      }
    }
  }
  std::map<std::string, KeyMean> by_name;
  for (const std::uint32_t k : graph.type_indices.get("Key")->to_vec()) {
    if (sums[k].paths == 0) continue;
    const auto name = backend.get_node_id(k);  // a key's camelot name is its id
    by_name[name ? std::string(name->as_string()) : std::string()] = sums[k];
  }
  return by_name;
}

bool key_rows_match_floor(const Rows& rows, const std::map<std::string, KeyMean>& floor) {
  if (rows.size() != floor.size()) return false;
  for (const auto& row : rows) {
    const auto found = floor.find(std::string(row[0].as_string()));
    if (found == floor.end() || !(row[1] == Value::int64(found->second.paths))) return false;
    const double mean = found->second.sum / static_cast<double>(found->second.valued);
    if (!row[2].is(ombrel::datatypes::Kind::Float64) || std::abs(row[2].as_float64() - mean) > 1e-9 * std::abs(mean)) {
      return false;
    }
  }
  return true;
}

void bench_key_path_average(benchmark::State& state) {
  time_against_floor(state, kKeyAverage, key_average_loop, key_rows_match_floor,
                     "FIGURE_key_path_average_vs_adjacency_loop");
}
BENCHMARK(bench_key_path_average)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
