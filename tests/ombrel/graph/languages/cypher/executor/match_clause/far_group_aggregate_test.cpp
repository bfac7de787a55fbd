#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/far_group_aggregate.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/result_text.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/with_clause.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"
#include "ombrel/graph/session/execute.hpp"

// The aggregates of one hop grouped by its far end give the answer of the rows the MATCH makes,
// value for value and in the same order, on every storage and after the writes that part nodes
// from their store's rows.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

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

// Whether the road serves the planned clauses of `text`, a leading MATCH and the RETURN or WITH
// after it: it answers them, or fails as they fail.
bool road_serves(StoredGraph& stored, const char* text) {
  const QueryParams params;
  ast::CypherQuery planned = cypher::testing::parsed_query(text);
  planner::optimize_with_disabled(planned, stored.graph(), params, planner::empty_disabled_set());
  if (planned.clauses.size() < 2) return false;
  const auto* match = std::get_if<ast::MatchClause>(&planned.clauses[0].form);
  const auto* ret = std::get_if<ast::ReturnClause>(&planned.clauses[1].form);
  const auto* with = std::get_if<ast::WithClause>(&planned.clauses[1].form);
  if (match == nullptr || (ret == nullptr && with == nullptr)) return false;
  const ast::ReturnClause projection = with != nullptr ? return_clause::with_projection(*with) : *ret;
  const auto executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  const auto grouped = match_clause::far_group_aggregate(executor, *match, projection);
  return !grouped.has_value() || grouped->has_value();
}

class FarGroupAggregates : public ::testing::TestWithParam<StoredAs> {
 protected:
  void expect_every_shape_agrees(const std::string& state) {
    for (const char* text : kServed) {
      EXPECT_TRUE(road_serves(stored_, text)) << text;
      testing::expect_rows_answer(stored_.graph(), text, state);
    }
    for (const char* text : kDeclined) {
      EXPECT_FALSE(road_serves(stored_, text)) << text;
      testing::expect_rows_answer(stored_.graph(), text, state);
    }
  }

  StoredGraph stored_{GetParam(), far_nodes(kFarTracks), far_edges(kFarTracks), testing::index_node_types};
};

TEST_P(FarGroupAggregates, GiveTheAnswerOfTheRowsAfterEveryWrite) {
  const std::string first = testing::result_text(stored_.graph(), kServed[0], {});
  EXPECT_TRUE(first.starts_with("genre bpm String(\"rock\") Float64(")) << first;
  EXPECT_EQ(testing::result_text(stored_.graph(), kServed[16], {}),
            "error: Cypher execution error: percentile_disc(): p must be between 0 and 1");
  expect_every_shape_agrees("as stored");
  for (const char* write : kFarWrites) {
    const auto written = session::execute_mut(stored_.graph(), write, session::ExecuteOptions{});
    ASSERT_TRUE(written.has_value()) << write << ": " << written.error().message();
    expect_every_shape_agrees(write);
  }
}

// Enough matches (more than 20,000) that the rows group in parallel, a run of groups a chunk.
TEST(FarGroupAggregates, GiveTheAnswerOfRowsGroupedInParallel) {
  constexpr std::uint32_t kManyTracks = 24'000;
  StoredGraph stored(StoredAs::Columnar, far_nodes(kManyTracks), far_edges(kManyTracks), testing::index_node_types);
  session::ExecuteOptions options;
  options.parallel = true;
  for (const char* text : {kServed[0], kServed[2], kServed[3], kServed[4], kServed[14]}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(road_serves(stored, text));
    testing::expect_rows_answer_with(stored.graph(), text, options);
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, FarGroupAggregates, ::testing::ValuesIn(testing::kEveryStoredAs),
                         [](const auto& info) { return testing::stored_as_test_name(info.param); });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
