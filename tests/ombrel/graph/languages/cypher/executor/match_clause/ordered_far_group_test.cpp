#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/clause_loop.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fast_path_harness.hpp"

// A one-hop MATCH whose rows pass through WHERE, a WITH of both ends and ORDER BY before the
// grouping of one end gives the answer of the rows, value for value, collect order and row
// order included, on every storage and after writes.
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

constexpr std::uint32_t kOrderedGenres = 6;
constexpr std::uint32_t kOrderedArtists = 9;
constexpr std::uint32_t kOrderedTracks = 600;
constexpr std::uint32_t kOrderedVenues = 12;
constexpr std::uint32_t kOrderedFirstTrack = kOrderedGenres + kOrderedArtists;

// A track's sort value: a few numbers repeated often (ties), Null, NaN, and some Int64 among
// the Float64s, so that a key holds every case the order rule tells apart.
Value ordered_track_score(std::uint32_t i) {
  if (i % 9 == 4) return Value::null();
  if (i % 13 == 6) return Value::float64(std::numeric_limits<double>::quiet_NaN());
  if (i % 17 == 3) return Value::int64(static_cast<std::int64_t>(i % 3));
  if (i % 19 == 7) return Value::float64(i % 2 == 0 ? 0.0 : -0.0);
  return Value::float64(0.25 * ((i * 37) % 11));
}

// Genres (two named alike, one unnamed), artists, tracks and venues, which reach genres as
// tracks do.
std::vector<FixtureNode> ordered_nodes(std::uint32_t tracks) {
  std::vector<FixtureNode> nodes;
  const char* names[kOrderedGenres] = {"rock", "jazz", "rock", nullptr, "folk", "pop"};
  for (std::uint32_t g = 0; g < kOrderedGenres; ++g) {
    std::vector<std::pair<std::string, Value>> properties = {{"kind", Value::int64(g % 2)}};
    if (names[g] != nullptr) properties.emplace_back("name", Value::string(names[g]));
    nodes.push_back({"Genre", Value::string(fmt::format("g{}", g)), Value::null(), std::move(properties)});
  }
  for (std::uint32_t a = 0; a < kOrderedArtists; ++a) {
    nodes.push_back({"Artist", Value::string(fmt::format("a{}", a)), Value::null(),
                     {{"name", Value::string(fmt::format("artist {}", a % 7))}}});
  }
  for (std::uint32_t i = 0; i < tracks; ++i) {
    std::vector<std::pair<std::string, Value>> properties = {{"score", ordered_track_score(i)},
                                                             {"plays", Value::int64(i)},
                                                             {"band", Value::int64(i % 4)}};
    if (i % 7 != 0) properties.emplace_back("bpm", Value::float64(60.0 + (i * 29) % 90));
    const Value title = i % 8 == 5 ? Value::null() : Value::string(fmt::format("title {}", (i * 7) % 40));
    nodes.push_back({"Track", Value::string(fmt::format("t{}", i)), title, std::move(properties)});
  }
  for (std::uint32_t v = 0; v < kOrderedVenues; ++v) {
    nodes.push_back({"Venue", Value::string(fmt::format("v{}", v)), Value::null(),
                     {{"score", Value::float64(0.5 * v)}, {"plays", Value::int64(-1)}}});
  }
  return nodes;
}

// Most tracks in one genre, some in two and some in none, each by one artist; venues in genres.
std::vector<FixtureEdge> ordered_edges(std::uint32_t tracks) {
  std::vector<FixtureEdge> edges;
  for (std::uint32_t i = 0; i < tracks; ++i) {
    const std::uint32_t track = kOrderedFirstTrack + i;
    if (i % 11 != 0) edges.push_back({track, (i * 5) % kOrderedGenres, "IN_GENRE", {}});
    if (i % 10 == 0) edges.push_back({track, (i * 3 + 1) % kOrderedGenres, "IN_GENRE", {}});
    edges.push_back({track, kOrderedGenres + (i * 4) % kOrderedArtists, "BY", {}});
  }
  for (std::uint32_t v = 0; v < kOrderedVenues; ++v) edges.push_back({kOrderedFirstTrack + tracks + v, v % kOrderedGenres, "IN_GENRE", {}});
  return edges;
}

// The shapes the road serves: the curator query, each direction, ASC, DESC and NULLS, several
// keys, keys of either end and expressions (one failing on some rows), texts, mixed kinds and
// NaN, WHERE before, in and after the order, other aggregates after it, either end grouped, a
// RETURN or a WITH with its own WHERE, a filter with no order, two orders, an EXISTS of unnamed nodes.
constexpr const char* kOrderedServed[] = {
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.score DESC "
    "WITH g, collect(t.score)[0..3] AS top, count(*) AS n RETURN g.name AS genre, top, n ORDER BY genre",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.score "
    "RETURN g.name AS genre, collect(t.plays)[0..4] AS first, collect(t.score) AS all",
    "MATCH (g:Genre)<-[:IN_GENRE]-(t:Track) WITH t, g ORDER BY t.score DESC NULLS LAST, t.plays DESC "
    "RETURN g.name AS genre, collect(t.plays)[1..5] AS top, count(*) AS n",
    "MATCH (t:Track)-[:IN_GENRE]-(g:Genre) WITH g, t ORDER BY t.score ASC NULLS FIRST "
    "RETURN g, collect(t.plays)[..3] AS top",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.band, t.score DESC, t.title "
    "RETURN g.name AS genre, collect(t.plays) AS order, min(t.score) AS low, max(t.score) AS high",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY g.name DESC, t.title, t.plays "
    "RETURN g.kind AS kind, collect(t.plays)[0..6] AS first, avg(t.bpm) AS bpm",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.plays / t.band, t.plays "
    "RETURN g.name AS genre, collect(t.plays)[0..5] AS first",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY coalesce(t.bpm, t.score) DESC, id(t) "
    "RETURN g.name AS genre, collect(t.plays)[0..5] AS first, stDev(t.bpm) AS spread",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.mixed DESC, t.plays "
    "RETURN g.name AS genre, collect(t.mixed) AS all, collect(DISTINCT t.band) AS bands",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t WHERE t.bpm > 100 ORDER BY t.score "
    "WITH g, collect(t.score)[0..3] AS top, count(*) AS n RETURN g.name AS genre, top, n",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.score DESC WHERE t.band <> 2 "
    "WITH g, collect(t.plays)[0..3] AS top, count(t) AS n RETURN g.name AS genre, top, n",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WHERE g.kind = t.band % 2 WITH g, t ORDER BY t.title DESC "
    "RETURN g.name AS genre, collect(t.title)[0..4] AS titles, count(DISTINCT t) AS tracks",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.score WHERE t.plays / t.band > 40 "
    "RETURN g.name AS genre, count(*) AS n",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.score DESC "
    "WITH g, collect(t.plays)[0..2] AS top, count(*) AS n WHERE n > 60 RETURN g.name AS genre, top, n",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH t, g ORDER BY g.name, g.kind DESC "
    "RETURN t.band AS band, collect(g.name)[0..8] AS genres, count(g) AS n",
    "MATCH (t:Track)-[:`BY`]->(a:Artist) WITH a, t ORDER BY t.bpm DESC, t.plays "
    "RETURN a.name AS artist, collect(t.plays)[0..3] AS top, sum(t.plays) AS total ORDER BY artist",
    "MATCH (t)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.score DESC, t.plays "
    "RETURN g.name AS genre, collect(t.plays)[0..4] AS top",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t WHERE t.bpm > 130 "
    "RETURN g.name AS genre, count(t) AS tracks, max(t.score) AS top",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.score WITH g, t ORDER BY t.band DESC "
    "RETURN g.name AS genre, collect(t.plays)[0..9] AS first",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.plays DESC WHERE NOT EXISTS { (t)-[:`BY`]->(:Artist) } "
    "OR t.band = 1 RETURN g.name AS genre, collect(t.plays)[0..3] AS top, count(*) AS n",
};

// Shapes the road leaves to the rows: SKIP or LIMIT after the order, a WITH that renames,
// adds or drops a value or is DISTINCT, a WHERE or key reading the relationship or an
// aggregate, an aggregate the grouping does not fold, two hops, a projection with no aggregate,
// an EXISTS naming a variable of its own (which the judge cannot tell from an outer one).
constexpr const char* kOrderedDeclined[] = {
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.score DESC LIMIT 200 "
    "RETURN g.name AS genre, collect(t.plays)[0..3] AS top",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.score SKIP 5 RETURN g.name AS genre, count(*) AS n",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g AS h, t ORDER BY t.score RETURN h.name AS genre, count(*) AS n",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t, t.score AS s ORDER BY s "
    "RETURN g.name AS genre, collect(s)[0..3] AS top",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH DISTINCT g, t ORDER BY t.score RETURN g.name AS genre, count(*) AS n",
    "MATCH (t:Track)-[r:IN_GENRE]->(g:Genre) WHERE id(r) % 2 = 0 WITH g, t ORDER BY t.score "
    "RETURN g.name AS genre, collect(t.plays)[0..3] AS top",
    "MATCH (t:Track)-[r:IN_GENRE]->(g:Genre) WITH g, t, r ORDER BY id(r) RETURN g.name AS genre, count(*) AS n",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.score "
    "RETURN g.name AS genre, collect(t.plays * 2)[0..3] AS top",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.score "
    "RETURN g.name AS genre, collect(t.plays)[0..size(g.name)] AS top",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre)<-[:IN_GENRE]-(u:Track) WITH g, u ORDER BY u.score "
    "RETURN g.name AS genre, count(u) AS n",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, t ORDER BY t.score RETURN g.name AS genre",
    "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WHERE EXISTS { MATCH (t)-[:`BY`]->(a:Artist) WHERE a.name = 'artist 3' } "
    "WITH g, t ORDER BY t.score DESC RETURN g.name AS genre, collect(t.plays)[0..3] AS top, count(*) AS n",
};

// Writes, each followed by every comparison: deletes that leave vacant slots, creations into
// them, values of mixed kinds, extra labels, nodes of another type taking the label, changed
// and removed sort values.
constexpr const char* kOrderedWrites[] = {
    "MATCH (t:Track) WHERE t.plays % 9 = 0 DETACH DELETE t",
    ("MATCH (g:Genre {name: 'pop'}) UNWIND range(1, 20) AS i "
     "CREATE (:Track {score: 0.25 * (i % 3), plays: 5000 + i, band: i % 4})-[:IN_GENRE]->(g)"),
    ("MATCH (t:Track) SET t.mixed = CASE t.plays % 5 WHEN 0 THEN 's' + toString(t.plays % 7) "
     "WHEN 1 THEN t.plays % 13 WHEN 2 THEN t.plays % 13 + 0.5 WHEN 3 THEN [t.band] END"),
    "MATCH (v:Venue) SET v:Track",
    "MATCH (t:Track) WHERE t.plays % 7 = 2 SET t.score = 'high'",
    "MATCH (t:Track) WHERE t.plays % 8 = 1 REMOVE t.score",
    "MATCH (g:Genre {name: 'jazz'}) DETACH DELETE g",
};

constexpr PinnedAnswer kOrderedPinned[] = {
    {kOrderedServed[0], PinnedAs::kStart, "genre top n String(\"folk\") List([Float64(NaN)"},
    {kOrderedServed[12], PinnedAs::kWhole, "error: Cypher execution error: Integer division by zero"},
    {kOrderedDeclined[8], PinnedAs::kWhole, "error: Cypher execution error: Slice end must be integer, got Null",
     "the unnamed genre has no size"},
};

// Enough rows (more than 5,000) that the rows' ORDER BY reads its keys in parallel and their
// grouping runs in chunks.
constexpr const char* kOrderedParallel[] = {kOrderedServed[0], kOrderedServed[2], kOrderedServed[4],
                                            kOrderedServed[7], kOrderedServed[9], kOrderedServed[14]};

const FastPathRoad kOrderedRoad{
    .answered = +[] { return leading_shortcut_served(LeadingShortcut::kOrderedFarGroup); },
    .served = kOrderedServed,
    .declined = kOrderedDeclined,
    .writes = kOrderedWrites,
    .pinned = kOrderedPinned,
    .nodes = ordered_nodes,
    .edges = ordered_edges,
    .size = kOrderedTracks,
    .parallel_served = kOrderedParallel,
    .parallel_size = 12'000,
};

INSTANTIATE_TEST_SUITE_P(OrderedFarGroups, FastPathAgainstRows,
                         testing::on_every_storage(kOrderedRoad),
                         testing::fast_path_test_name);
INSTANTIATE_TEST_SUITE_P(OrderedFarGroups, FastPathInParallel, ::testing::Values(&kOrderedRoad),
                         testing::fast_path_parallel_name);

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
