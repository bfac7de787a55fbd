#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/clause_loop.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fast_path_harness.hpp"

// A far grouping whose collected lists an UNWIND takes apart for the next grouping gives the
// answer of the rows the MATCH, the WITH and the UNWIND make, value for value and in the same
// order, on every storage, after writes, with lazy results or not and in parallel.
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

constexpr std::uint32_t kUnwindTracks = 330;
constexpr std::uint32_t kUnwindParallelTracks = 24'000;

// Twelve artists on the small graph; on the larger one, one per 20 tracks, so that the walk
// from the artists and the reads of the energies both run on the pool.
std::uint32_t unwind_artists(std::uint32_t tracks) { return tracks < kUnwindParallelTracks ? 12 : tracks / 20 + 1; }

// Artists, three or more sharing a name, the last without tracks and the one before it with
// tracks that have no energy; tracks whose energies repeat (ties), with a NaN and gaps here and
// there.
std::vector<FixtureNode> unwind_nodes(std::uint32_t tracks) {
  const std::uint32_t artists = unwind_artists(tracks);
  std::vector<FixtureNode> nodes;
  for (std::uint32_t a = 0; a < artists; ++a) {
    const std::string name = a % 4 == 1 ? "Same" : fmt::format("artist {}", a);
    nodes.push_back({"Artist", Value::string(fmt::format("a{}", a)), Value::null(),
                     {{"name", Value::string(name)}, {"number", Value::int64(a)}}});
  }
  for (std::uint32_t t = 0; t < tracks; ++t) {
    std::vector<std::pair<std::string, Value>> properties = {
        {"rank", Value::int64(t % 13)}, {"mood", Value::string(fmt::format("mood {}", t % 7))}};
    const bool silent = t % (artists - 1) == artists - 2 || t % 19 == 4;  // the tracks of the one
                                                                          // before last, and others
    if (!silent) {
      const double energy = t % 71 == 9 ? std::nan("") : static_cast<double>(t % 23) * 0.125;
      properties.emplace_back("energy", Value::float64(energy));
    }
    nodes.push_back({"Track", Value::string(fmt::format("t{}", t)), Value::null(), std::move(properties)});
  }
  return nodes;
}

// Track t by artist t % (artists - 1), so that each artist's tracks are scattered; none by the
// last.
std::vector<FixtureEdge> unwind_edges(std::uint32_t tracks) {
  const std::uint32_t artists = unwind_artists(tracks);
  std::vector<FixtureEdge> edges;
  for (std::uint32_t t = 0; t < tracks; ++t) edges.push_back({artists + t, t % (artists - 1), "BY", {}});
  return edges;
}

// The shapes the road serves: the peer query, order-sensitive folds (float sums, collect),
// another property, either end grouped, keys by property that merge artists, a regrouping that
// merges them, the node itself returned, a WITH that filters after, failures.
constexpr const char* kUnwindServed[] = {
    "MATCH (a:Artist)<-[:`BY`]-(t:Track) WITH a, collect(t.energy) AS energies UNWIND energies AS e "
    "RETURN a.name AS artist, max(e) - min(e) AS range ORDER BY range DESC, artist LIMIT 10",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e "
    "RETURN a.name AS artist, sum(e) AS s, avg(e) AS m, count(*) AS n, collect(e) AS all",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.rank) AS rs UNWIND rs AS r "
    "RETURN a.number AS k, min(r) AS lo, max(r) AS hi, count(DISTINCT r) AS d, stDev(r) AS sd ORDER BY k",
    "MATCH (t:Track)-[:BY]->(a:Artist) WITH a, collect(t.mood) AS ms UNWIND ms AS m "
    "RETURN a.name AS artist, min(m) AS first, collect(DISTINCT m) AS kinds",
    "MATCH (t:Track)-[:BY]->(a:Artist) WITH t, collect(a.name) AS names UNWIND names AS n "
    "RETURN t.rank AS rank, count(*) AS c, max(n) AS last, collect(n) AS all ORDER BY rank",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a.name AS name, collect(t.energy) AS es UNWIND es AS e "
    "RETURN name, max(e) AS hi, count(*) AS n, collect(e) AS all",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, a.number AS k, collect(t.energy) AS es UNWIND es AS e "
    "RETURN k % 3 AS band, sum(e) AS s, percentile_cont(e, 0.25) AS q, collect(e) AS all",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e "
    "RETURN a AS artist, max(e) AS hi, min(e) AS lo",
    "MATCH (a:Artist)-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e "
    "WITH a, max(e) AS hi, min(e) AS lo WHERE hi > lo RETURN a.name AS artist, hi - lo AS spread "
    "ORDER BY spread DESC, artist LIMIT 4",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e "
    "RETURN a.name AS artist, percentile_cont(e, 1.5) AS bad",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e "
    "RETURN a.name + '!' AS artist, max(e) * a.number AS scaled, toString(count(*)) AS n",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WHERE t.rank > 3 WITH a, collect(t.energy) AS es UNWIND es AS e "
    "RETURN a.name AS artist, max(e) AS hi, collect(e) AS all",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, t ORDER BY t.rank DESC, t.mood WITH a, collect(t.energy) AS es "
    "UNWIND es AS e RETURN a.name AS artist, sum(e) AS s, collect(e) AS all",
};

// Shapes it leaves to the other roads: the list read again, a collect with DISTINCT, the alias
// naming a key, a renamed node, a second aggregate in the WITH, a LIMIT before it.
constexpr const char* kUnwindDeclined[] = {
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e "
    "RETURN a.name AS artist, size(es) AS n, max(e) AS hi",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(DISTINCT t.energy) AS es UNWIND es AS e "
    "RETURN a.name AS artist, sum(e) AS s",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a.name AS name, collect(t.rank) AS rs UNWIND rs AS name "
    "RETURN name AS n, count(*) AS c",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a AS b, collect(t.energy) AS es UNWIND es AS e "
    "RETURN b.name AS artist, max(e) AS hi",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es, count(*) AS n UNWIND es AS e "
    "RETURN a.name AS artist, max(e) AS hi",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, t LIMIT 50 WITH a, collect(t.energy) AS es UNWIND es AS e "
    "RETURN a.name AS artist, max(e) AS hi",
};

// Writes, each followed by every comparison: deletions of tracks and of an artist, creations
// into the vacant slots, integers among the floats (ties of 1 and 1.0, 0 and -0.0), removed
// energies that empty a list, a name made alike.
constexpr const char* kUnwindWrites[] = {
    "MATCH (t:Track) WHERE t.rank = 3 DETACH DELETE t",
    "MATCH (a:Artist {number: 5}) UNWIND range(1, 12) AS i CREATE (:Track {rank: i, energy: 0.5 * i})-[:BY]->(a)",
    "MATCH (t:Track) WHERE t.rank % 5 = 1 SET t.energy = t.rank % 2",
    "MATCH (t:Track) WHERE t.rank % 5 = 2 SET t.energy = CASE t.rank % 3 WHEN 0 THEN -0.0 ELSE 1.0 END",
    "MATCH (t:Track) WHERE t.rank = 7 SET t.rank = 7.5, t.mood = 3",
    "MATCH (a:Artist {number: 2})<-[:BY]-(t:Track) REMOVE t.energy",
    "MATCH (a:Artist {number: 4}) DETACH DELETE a",
    "MATCH (a:Artist {number: 6}) SET a.name = 'Same'",
};

constexpr PinnedAnswer kUnwindPinned[] = {
    {kUnwindServed[0], PinnedAs::kStart, "artist range String(\"Same\") Float64(NaN) | String(\"artist 2\") Float64(NaN) |",
     "a NaN among the energies sorts first"},
    {kUnwindServed[9], PinnedAs::kWhole, "error: Cypher execution error: percentile_cont(): p must be between 0 and 1"},
    {kUnwindServed[5], PinnedAs::kAbsent, "String(\"artist 10\")", "an artist without energies unwinds nothing"},
};

// Shapes whose grouping lazy results leave to the streaming aggregation.
constexpr const char* kUnwindStreamedWhenLazy[] = {kUnwindServed[7], kUnwindServed[8]};

// Enough artists (1,201) that the walk from them gathers on the pool, and enough energies
// (more than 20,000) that they are read and their groups folded there.
constexpr const char* kUnwindParallel[] = {kUnwindServed[0], kUnwindServed[1], kUnwindServed[4],
                                           kUnwindServed[5], kUnwindServed[6], kUnwindServed[12]};

const FastPathRoad kUnwindRoad{
    .answered = +[] { return leading_shortcut_served(LeadingShortcut::kFarGroupUnwound); },
    .served = kUnwindServed,
    .declined = kUnwindDeclined,
    .writes = kUnwindWrites,
    .pinned = kUnwindPinned,
    .nodes = unwind_nodes,
    .edges = unwind_edges,
    .size = kUnwindTracks,
    .lazy_too = true,
    .declined_when_lazy = kUnwindStreamedWhenLazy,
    .parallel_served = kUnwindParallel,
    .parallel_size = kUnwindParallelTracks,
};

INSTANTIATE_TEST_SUITE_P(FarGroupUnwind, FastPathAgainstRows,
                         testing::on_every_storage(kUnwindRoad),
                         testing::fast_path_test_name);
INSTANTIATE_TEST_SUITE_P(FarGroupUnwind, FastPathInParallel, ::testing::Values(&kUnwindRoad),
                         testing::fast_path_parallel_name);

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
