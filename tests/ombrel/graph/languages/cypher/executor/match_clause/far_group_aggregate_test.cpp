#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/clause_loop.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fast_path_harness.hpp"

// The aggregates of one hop grouped by its far end give the answer of the rows the MATCH makes,
// value for value and in the same order, on every storage and after the writes that part nodes
// from their store's rows.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FastPathAgainstRows;
using testing::FastPathInParallel;
using testing::FastPathRoad;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::PinnedAnswer;
using testing::PinnedAs;

constexpr std::uint32_t kFarGenres = 7;
constexpr std::uint32_t kFarArtists = 40;
constexpr std::uint32_t kFarTracks = 1'500;
constexpr std::uint32_t kFarVenues = 30;
constexpr std::uint32_t kFarFirstTrack = kFarGenres + kFarArtists;

// Genres (two named alike, one unnamed), artists, `tracks` tracks with sparse properties, and
// venues, which reach genres as tracks do.
std::vector<FixtureNode> far_nodes(std::uint32_t tracks) {
  std::vector<FixtureNode> nodes;
  const char* names[kFarGenres] = {"rock", "jazz", "pop", "rock", "folk", nullptr, "ambient"};
  for (std::uint32_t g = 0; g < kFarGenres; ++g) {
    std::vector<std::pair<std::string, Value>> properties = {{"kind", Value::int64(g % 2)}};
    if (names[g] != nullptr) properties.emplace_back("name", Value::string(names[g]));
    nodes.push_back({"Genre", Value::string(fmt::format("g{}", g)), Value::null(), std::move(properties)});
  }
  for (std::uint32_t a = 0; a < kFarArtists; ++a) {
    nodes.push_back({"Artist", Value::string(fmt::format("a{}", a)), Value::null(),
                     {{"name", Value::string(fmt::format("artist {}", a % 37))}}});
  }
  for (std::uint32_t i = 0; i < tracks; ++i) {
    std::vector<std::pair<std::string, Value>> properties = {
        {"energy", Value::float64(0.001 * ((i * 7919) % 1000) + 0.1)},
        {"plays", Value::int64(i)},
        {"band", Value::int64(i % 4)}};
    if (i % 11 != 0) properties.emplace_back("bpm", Value::float64(60.0 + ((i * 104729) % 9001) / 37.0));
    const Value title = i % 6 == 5 ? Value::null() : Value::string(fmt::format("title {}", i % 50));
    nodes.push_back({"Track", Value::string(fmt::format("t{}", i)), title, std::move(properties)});
  }
  for (std::uint32_t v = 0; v < kFarVenues; ++v) {
    nodes.push_back({"Venue", Value::string(fmt::format("v{}", v)), Value::null(),
                     {{"bpm", Value::float64(200.0 + v)}, {"plays", Value::int64(-1)}}});
  }
  return nodes;
}

// Most tracks in one genre, some in two and some in none, each by one artist; venues in genres.
std::vector<FixtureEdge> far_edges(std::uint32_t tracks) {
  std::vector<FixtureEdge> edges;
  for (std::uint32_t i = 0; i < tracks; ++i) {
    const std::uint32_t track = kFarFirstTrack + i;
    if (i % 13 != 0) edges.push_back({track, (i * 7919) % kFarGenres, "IN_GENRE", {}});
    if (i % 17 == 0) edges.push_back({track, (i * 31 + 3) % kFarGenres, "IN_GENRE", {}});
    edges.push_back({track, kFarGenres + (i * 31) % kFarArtists, "BY", {}});
  }
  for (std::uint32_t v = 0; v < kFarVenues; ++v) edges.push_back({kFarFirstTrack + tracks + v, v % kFarGenres, "IN_GENRE", {}});
  return edges;
}

// The shapes the road serves: every aggregate it folds, keys by value and by node, either end
// grouped, a WITH that filters and carries its node on, labels and tests on the near node.
constexpr const char* kServed[] = {
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, avg(t.bpm) AS bpm",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, sum(t.plays) AS s, sum(t.bpm) AS b, "
    "min(t.bpm) AS low, max(t.plays) AS high, count(t.bpm) AS n, count(*) AS rows, count(t) AS tracks",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, stDev(t.energy) AS sd, std(t.bpm) AS s, "
    "variance(t.energy) AS v, median(t.bpm) AS m",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, percentile_disc(t.bpm, 0.5) AS d, "
    "percentile_cont(t.energy, 0.25) AS c",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, collect(t.plays) AS plays, "
    "collect(DISTINCT t.band) AS bands, count(DISTINCT t) AS tracks, avg(DISTINCT t.band) AS mean_band",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, min(t.mixed) AS low, max(t.mixed) AS high, "
    "sum(t.mixed) AS s, avg(t.mixed) AS a, collect(t.mixed) AS all, count(DISTINCT t.mixed) AS kinds, mode(t.mixed) AS m",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g, count(*) AS n, avg(t.energy) AS e",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.kind AS kind, g.name AS name, sum(t.energy) AS e",
    "MATCH (g:Genre)<-[:IN_GENRE]-(t:Track) RETURN g.name AS genre, avg(t.bpm) AS bpm ORDER BY genre",
    "MATCH (t:Track)-[:IN_GENRE]-(g:Genre) RETURN g.name AS genre, avg(t.bpm) AS bpm",
    "MATCH (t)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, avg(t.bpm) AS bpm, collect(t.plays) AS plays",
    "MATCH (t:Track:Extra)-[r:IN_GENRE]->(g) RETURN g.name AS genre, avg(t.energy) AS e, count(*) AS n",
    "MATCH (t:Track {band: 1})-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, max(t.bpm) AS top",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN t.band AS band, collect(g.name) AS genres, count(g) AS n",
    "MATCH (t:Track)-[:`BY`]->(a:Artist) WITH a, avg(t.energy) AS mean, count(t) AS n WHERE n >= 70 "
    "RETURN a.name AS artist, mean ORDER BY mean DESC, artist LIMIT 10",
    "MATCH (t:Track)-[:`BY`]->(a:Artist) WITH a.name AS artist, collect(t.bpm) AS bpms RETURN artist, size(bpms) AS n",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, percentile_disc(t.bpm, 1.5) AS d",
    "MATCH (t:Missing)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, avg(t.bpm) AS bpm",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, avg(t.bpm) AS n RETURN g, n, g.name AS name",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, sum(t.plays) AS n ORDER BY g DESC WITH g, n WHERE g.kind = 1 "
    "RETURN g {.name, .kind} AS genre, n, [g] AS both",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, avg(t.bpm) AS bpm MATCH (g)<-[:IN_GENRE]-(v:Venue) "
    "RETURN g.name AS genre, bpm, count(v) AS venues",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, max(t.band) AS n WITH DISTINCT g RETURN g, labels(g) AS l",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, min(t.energy) AS n RETURN *",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, avg(t.bpm) AS b RETURN g, b ORDER BY b DESC LIMIT 3",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, avg(t.bpm) AS b RETURN g, b ORDER BY g DESC LIMIT 4",
    // Anchored: a few dozen group nodes spread over the whole graph, numbered without a table.
    "MATCH (a:Artist {name: 'artist 3'})<-[:`BY`]-(t:Track) RETURN t.band AS band, count(*) AS n, collect(a.name) AS names",
    "MATCH (a:Artist {name: 'artist 3'})<-[:`BY`]-(t:Track) RETURN t, count(*) AS n",
};

// Shapes the road leaves to the rows: an aggregate of the group's end or of an expression, a
// key of the near end, an aggregate inside an expression, DISTINCT, two hops, no aggregate.
constexpr const char* kDeclined[] = {
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, count(g.kind) AS n",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, avg(t.bpm * 2) AS bpm",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, avg(t.bpm) * 2 AS bpm",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre, t.band AS band, count(*) AS n",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN DISTINCT g.name AS genre, count(*) AS n",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre)<-[:IN_GENRE]-(u:Track) RETURN g.name AS genre, count(u) AS n",
    "MATCH (t:Track)-[r:IN_GENRE]->(g:Genre) RETURN g.name AS genre, min(type(r)) AS type, avg(t.bpm) AS bpm",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN g.name AS genre",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g.name AS genre, g.kind AS kind RETURN genre, kind",
};

// Writes, each followed by every comparison: deletes that leave vacant slots, creations into
// them, values of mixed kinds, extra labels, nodes of another type taking the label,
// non-numeric and removed values.
constexpr const char* kFarWrites[] = {
    "MATCH (t:Track) WHERE t.plays % 9 = 0 DETACH DELETE t",
    ("MATCH (g:Genre {name: 'pop'}) UNWIND range(1, 30) AS i "
     "CREATE (:Track {bpm: 90.5 + i, energy: 0.1 * i, plays: 5000 + i, band: i % 4})-[:IN_GENRE]->(g)"),
    ("MATCH (t:Track) SET t.mixed = CASE t.plays % 5 WHEN 0 THEN 's' + toString(t.plays % 7) "
     "WHEN 1 THEN t.plays % 13 WHEN 2 THEN t.plays % 13 + 0.5 END"),
    "MATCH (t:Track) WHERE t.plays % 10 = 3 SET t:Extra",
    "MATCH (v:Venue) SET v:Track",
    "MATCH (t:Track) WHERE t.plays % 7 = 2 SET t.bpm = 'fast'",
    "MATCH (t:Track) WHERE t.plays % 8 = 1 REMOVE t.energy",
    "MATCH (g:Genre {name: 'jazz'}) DETACH DELETE g",
};

constexpr PinnedAnswer kFarPinned[] = {
    {kServed[0], PinnedAs::kStart, "genre bpm String(\"rock\") Float64("},
    {kServed[16], PinnedAs::kWhole, "error: Cypher execution error: percentile_disc(): p must be between 0 and 1"},
};

// Enough matches (more than 20,000) that the rows group in parallel, a run of groups a chunk.
constexpr const char* kFarParallel[] = {kServed[0], kServed[2], kServed[3], kServed[4], kServed[14]};

const FastPathRoad kFarGroupRoad{
    .answered = +[] { return leading_shortcut_served(LeadingShortcut::kFarGroup); },
    .served = kServed,
    .declined = kDeclined,
    .writes = kFarWrites,
    .pinned = kFarPinned,
    .nodes = far_nodes,
    .edges = far_edges,
    .size = kFarTracks,
    .parallel_served = kFarParallel,
    .parallel_size = 24'000,
};

INSTANTIATE_TEST_SUITE_P(FarGroupAggregates, FastPathAgainstRows,
                         testing::on_every_storage(kFarGroupRoad),
                         testing::fast_path_test_name);
INSTANTIATE_TEST_SUITE_P(FarGroupAggregates, FastPathInParallel, ::testing::Values(&kFarGroupRoad),
                         testing::fast_path_parallel_name);

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
