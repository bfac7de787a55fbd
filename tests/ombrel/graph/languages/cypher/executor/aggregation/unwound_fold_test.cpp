/*
 * Compares two ways of answering the same query: one where the grouping clause directly follows
 * the UNWIND, and one where a `WITH *` stands between them. Rows, their order and any error text
 * must agree. The parameterized test does this on a small graph for each storage, with and without
 * lazy results, first as built and then after each of a series of writes that build on one
 * another. A separate test repeats the comparison with parallel execution on a larger graph.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"
#include "ombrel/graph/session/execute.hpp"

// The aggregates after an UNWIND, folded from the values it unwinds, give what the unwound rows
// give: every aggregate over the alias, the forms around the calls, nulls, duplicates, NaN,
// integers among floats, texts and the failures, on every storage and after writes.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

// The edges assign tracks by t % 9, one less than this count, which is what leaves the last artist
// without tracks. Changing one means changing the other.
constexpr int kUnwoundFoldArtists = 10;
constexpr int kUnwoundFoldTracks = 240;

// Artists, two of them sharing a name, the last without tracks; the one before it has only
// tracks without energy, so that its collected list is empty.
std::vector<FixtureNode> unwound_fold_nodes() {
  // Artists must be added first: the edges refer to nodes by position, artist a at a and track t
  // at 10 + t.
  std::vector<FixtureNode> nodes;
  for (int a = 0; a < kUnwoundFoldArtists; ++a) {
    // Queries grouping by a.name must merge artists 2 and 6 into one group, though each has its
    // own collected list.
    const std::string name = a == 2 || a == 6 ? "Same" : fmt::format("artist {}", a);
    nodes.push_back({"Artist", Value::string(fmt::format("a{}", a)), Value::null(),
                     {{"name", Value::string(name)}, {"number", Value::int64(a)}}});
  }
  for (int t = 0; t < kUnwoundFoldTracks; ++t) {
    // `big` drives integer sums past 64 bits. Track 0 holds the largest int64 and artist 0 also
    // owns tracks 9, 18 and so on, so the true total for that artist no longer fits. Rank and mood
    // repeat within an artist, which gives DISTINCT something to drop.
    std::vector<std::pair<std::string, Value>> properties = {
        {"rank", Value::int64(t % 13)},
        {"mood", Value::string(fmt::format("mood {}", t % 7))},
        {"big", Value::int64(t % 40 == 0 ? std::numeric_limits<std::int64_t>::max() - t : t)}};
    const bool silent = t % 9 == 8 || t % 17 == 3;  // by artist 8, or here and there
    // A silent track has no energy property at all. Its energy reads as null, which collect leaves
    // out, so the list is shorter than the number of tracks.
    if (!silent) {
      // NaN falls on tracks 7, 60, 113, 166 and 219, which belong to artists 7, 6, 5, 4 and 3.
      // Artists 0, 1 and 2 have none, so groups with and without NaN are both covered.
      const double energy = t % 53 == 7 ? std::nan("") : (t % 89) * 0.01 + 0.003;
      properties.emplace_back("energy", Value::float64(energy));
    }
    nodes.push_back({"Track", Value::string(fmt::format("t{}", t)), Value::null(), std::move(properties)});
  }
  return nodes;
}

// Tracks t with t % 9 < 8 go to artist t % 9 (so that each artist's tracks are scattered), the
// others to artist 8; none to artist 9.
std::vector<FixtureEdge> unwound_fold_edges() {
  std::vector<FixtureEdge> edges;
  for (int t = 0; t < kUnwoundFoldTracks; ++t) {
    const auto artist = static_cast<std::uint32_t>(t % 9);
    // The edge runs from track to artist. The offset skips the artists at the front of the node
    // list.
    edges.push_back({static_cast<std::uint32_t>(kUnwoundFoldArtists + t), artist, "BY", {}});
  }
  return edges;
}

// `{}` marks where the reference runs a `WITH *` that parts the UNWIND from the clause that
// groups its rows, so that the rows are made and grouped one by one.
constexpr const char* kUnwoundFoldQueries[] = {
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN a.name AS artist, max(e) - min(e) AS range ORDER BY range DESC, artist",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN a.name AS artist, collect(e) AS all",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN a.name AS artist, sum(e) AS s, avg(e) AS m, count(*) AS n, count(e) AS c, stDev(e) AS sd, "
    "stDevP(e) AS sdp ORDER BY artist",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN a.name AS artist, count(DISTINCT e) AS d, collect(DISTINCT e) AS ds, sum(DISTINCT e) AS s, "
    "percentile_cont(e, 0.25) AS q, percentile_disc(e, 0.5) AS median ORDER BY artist",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.rank) AS rs UNWIND rs AS r {}"
    "RETURN a.name AS artist, sum(r) AS s, avg(r) AS m, max(r) % 5 AS hi, collect(DISTINCT r) AS ranks "
    "ORDER BY artist",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.mood) AS ms UNWIND ms AS m {}"
    "RETURN a.name AS artist, min(m) AS lo, max(m) AS hi, count(DISTINCT m) AS kinds ORDER BY artist",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.mood) AS ms UNWIND ms AS m {}"
    "RETURN a.name AS artist, sum(m) AS s",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.big) AS bs UNWIND bs AS b {}"
    "RETURN a.name AS artist, sum(b) AS s, max(b) - min(b) AS spread ORDER BY artist",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN a.name AS artist, percentile_cont(e, 1.5) AS bad",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a.name AS name, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN name, max(e) - min(e) AS range, count(*) AS n ORDER BY name",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "WITH a, e WHERE e > 0.3 RETURN a.name AS artist, max(e) AS hi, count(*) AS n ORDER BY artist",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "WITH a.name AS artist, max(e) AS hi, min(e) AS lo WHERE hi - lo > 0.5 RETURN artist, hi, lo ORDER BY artist",
    "MATCH (t:Track)-[:BY]->(a:Artist) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN a.number AS k, avg(e) AS m, count(e) AS c ORDER BY k",
    "MATCH (a:Artist)-[:BY]-(t:Track) WITH a, collect(t.rank) AS rs UNWIND rs AS r {}"
    "RETURN a.name AS artist, sum(r) * 2 - count(*) AS x ORDER BY artist",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN a.name AS artist, round(avg(e) * 100) / 100 AS m, coalesce(max(e), -1) AS hi, "
    "size(collect(e)) AS n, toString(count(*)) + ' rows' AS label, max(e) - a.number AS shifted ORDER BY artist",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN a.number % 3 AS k, sum(e) AS s, collect(e) AS all, min(e) AS lo",
    "MATCH (a:Artist) WITH a, [a.number, null, a.number, 2.5] AS xs UNWIND xs AS x {}"
    "RETURN a.number % 2 AS k, count(*) AS n, count(x) AS c, count(DISTINCT x) AS d, sum(x) AS s, "
    "collect(x) AS all ORDER BY k",
    "MATCH (a:Artist) WITH a, [1, 1.0, a.number % 3, 0.0, -0.0, 0, null] AS xs UNWIND xs AS x {}"
    "RETURN a.number % 2 AS k, min(x) AS lo, max(x) AS hi, max(x) * 1.5 AS scaled ORDER BY k",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t) AS ts UNWIND ts AS x {}"
    "RETURN a.name AS artist, count(DISTINCT x) AS d, max(x.rank) AS hi ORDER BY artist",
    "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
    "RETURN a AS artist, max(e) AS hi, count(*) AS n",
};

// A deletion, a creation, integers among the floats, floats among the integers, a number
// among the texts and energies removed, each followed by every query.
constexpr const char* kUnwoundFoldWrites[] = {
    "MATCH (t:Track) WHERE t.rank = 3 DETACH DELETE t",
    "MATCH (a:Artist) WHERE a.number = 5 CREATE (:Track {rank: 40, energy: 0.25, mood: 'calm', big: 1})-[:BY]->(a)",
    "MATCH (t:Track) WHERE t.rank % 6 = 1 SET t.energy = t.rank % 5",
    "MATCH (t:Track) WHERE t.rank = 11 SET t.rank = t.rank + 0.5",
    "MATCH (t:Track) WHERE t.rank = 2 SET t.mood = 7",
    "MATCH (t:Track) WHERE t.rank = 4 REMOVE t.energy",
};

// Holds one graph per storage kind and runs the comparison on it. The graph is built anew for each
// test, so writes made by one do not reach another.
class UnwoundFold : public ::testing::TestWithParam<StoredAs> {
 protected:
  // `keep_with` is set for the reference runs, so that their `WITH *` stays in the plan and the
  // rows really are made before they are grouped.
  std::expected<std::vector<std::string>, std::string> rows(const std::string& query, bool lazy, bool keep_with) {
    return testing::rows_keeping_with(stored_.graph(), query, lazy, keep_with);
  }

  void expect_folded_as_unwound_rows(const std::string& state) {
    for (const char* query : kUnwoundFoldQueries) {
      // The query is chosen at run time, hence fmt::runtime. Every brace in these texts is read as
      // formatting, so a query needing a map literal would have to double its braces.
      const std::string folded = fmt::format(fmt::runtime(query), "");
      const std::string reference = fmt::format(fmt::runtime(query), "WITH * ");
      SCOPED_TRACE(fmt::format("{}: {}", state, folded));
      for (const bool lazy : {false, true}) {
        // Both sides are either rows or an error text, and they must match in kind and content. A
        // query that fails must fail with the same message, and one without ORDER BY must still
        // return its groups in the same order.
        EXPECT_EQ(rows(folded, lazy, false), rows(reference, lazy, true))
            << (lazy ? "with lazy results" : "without lazy results");
      }
    }
  }

  StoredGraph stored_{GetParam(), unwound_fold_nodes(), unwound_fold_edges(), testing::index_node_types};
};

TEST_P(UnwoundFold, GivesTheUnwoundRowsAnswerAfterEveryWrite) {
  // This query and the one at index 8 are picked by position, so reordering the table or inserting
  // before them would check the wrong query.
  const auto ranges = rows(fmt::format(fmt::runtime(kUnwoundFoldQueries[0]), ""), false, false);
  ASSERT_TRUE(ranges.has_value()) << ranges.error();
  // Artists 0 to 7 have energies and two of them share a name, which makes seven. Artist 8 unwinds
  // an empty list and artist 9 matches no track, so neither gives a row.
  EXPECT_EQ(ranges->size(), 7u) << "one row per name of an artist with energies";
  const auto bad = rows(fmt::format(fmt::runtime(kUnwoundFoldQueries[8]), ""), false, false);
  EXPECT_FALSE(bad.has_value()) << "a percentile past 1 fails";
  expect_folded_as_unwound_rows("as stored");
  // Writes add up: each runs on the graph the previous ones left. The third, for instance, gives
  // track 53 (rank 1, artist 8) an integer energy of 1, so the list that was empty until then is
  // no longer so.
  for (const char* write : kUnwoundFoldWrites) {
    const auto written = session::execute_mut(stored_.graph(), write, session::ExecuteOptions{});
    // A failed write stops the test, since the states after it would not be the ones meant.
    ASSERT_TRUE(written.has_value()) << write << ": " << written.error().message();
    expect_folded_as_unwound_rows(write);
  }
}

// Enough unwound rows for the groups to be made on the pool: 40 artists of 150 tracks each.
TEST(UnwoundFoldInParallel, GivesTheUnwoundRowsAnswer) {
  std::vector<FixtureNode> nodes;
  std::vector<FixtureEdge> edges;
  constexpr int kArtists = 40;
  constexpr int kTracks = 6'000;
  for (int a = 0; a < kArtists; ++a) {
    nodes.push_back({"Artist", Value::string(fmt::format("a{}", a)), Value::null(),
                     {{"name", Value::string(fmt::format("artist {}", a % 30))}, {"number", Value::int64(a)}}});
  }
  for (int t = 0; t < kTracks; ++t) {
    // Energies repeat after 1000 tracks, and 1000 is a multiple of 40, so tracks t and t + 1000
    // share both artist and energy. Each artist thus has 25 different values, six times each.
    nodes.push_back({"Track", Value::string(fmt::format("t{}", t)), Value::null(),
                     {{"energy", Value::float64((t * 37 % 1000) * 0.001 + 0.0003)}}});
    // As 7 and 40 share no factor, any 40 consecutive tracks reach each artist once, which spreads
    // the 6000 tracks evenly, 150 to an artist, and scatters them through the node order.
    edges.push_back({static_cast<std::uint32_t>(kArtists + t), static_cast<std::uint32_t>(t * 7 % kArtists), "BY", {}});
  }
  StoredGraph stored(StoredAs::OwnMap, nodes, edges, testing::index_node_types);
  // The reference options keep only the address of this set, so it must live until the last query
  // has run.
  const planner::DisabledPasses disabled = {"fold_pass_through_with"};
  session::ExecuteOptions folded;
  folded.parallel = true;
  // Copied after `parallel` is set, so the two runs differ only in the disabled pass and in the
  // `WITH *` that this pass would otherwise remove.
  session::ExecuteOptions reference = folded;
  reference.disabled_passes = &disabled;
  constexpr const char* kQueries[] = {
      "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
      "RETURN a AS artist, max(e) - min(e) AS range, collect(e) AS all, count(*) AS n",
      "MATCH (a:Artist)<-[:BY]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e {}"
      "RETURN a.number % 7 AS k, sum(e) AS s, avg(e) AS m, percentile_disc(e, 0.9) AS p",
  };
  for (const char* query : kQueries) {
    SCOPED_TRACE(query);
    const auto want = testing::debug_rows(stored.graph(), fmt::format(fmt::runtime(query), "WITH * "), reference);
    // Without this check, two runs failing with the same error would compare equal and the test
    // would pass without comparing a row.
    ASSERT_TRUE(want.has_value()) << want.error();
    EXPECT_EQ(testing::debug_rows(stored.graph(), fmt::format(fmt::runtime(query), ""), folded), want);
  }
}

// Only the parameterized suite runs on every storage kind; the parallel test above uses OwnMap
// alone. The last argument names each instance after its storage, so a failure shows which one
// broke.
INSTANTIATE_TEST_SUITE_P(Storages, UnwoundFold, ::testing::ValuesIn(testing::kEveryStoredAs),
                         [](const auto& info) { return testing::stored_as_test_name(info.param); });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
