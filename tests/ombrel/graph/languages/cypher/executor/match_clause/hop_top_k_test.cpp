#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/hop_top_k.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/result_text.hpp"
#include "ombrel/graph/session/execute.hpp"

// A leading one-hop MATCH, its WHERE and ORDER BY … LIMIT ranked by one end's keys gives the
// answer of the rows, row order included, or leaves the query to them where the keys do not
// tell the kept rows apart, on every storage and after writes.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

constexpr std::uint32_t kHopGenres = 5;
constexpr std::uint32_t kHopTracks = 300;
constexpr std::uint32_t kHopVenues = 8;

// Distinct mostly, level at 0.5 on some, and low on the tracks in two genres.
double track_energy(std::uint32_t i) {
  if (i % 23 == 0) return 0.5;
  return i % 10 == 0 ? 0.001 * (i % 97) : 0.001 * ((i * 37) % 997);
}

// Genres (one unnamed), tracks with a distinct `plays`, an energy that is Null on some and
// level on others, a `band` of four values and a title repeated on a few; venues that reach
// genres as tracks do, all with the same plays.
std::vector<FixtureNode> hop_nodes() {
  std::vector<FixtureNode> nodes;
  for (std::uint32_t g = 0; g < kHopGenres; ++g) {
    std::vector<std::pair<std::string, Value>> properties = {{"kind", Value::int64(g % 2)}};
    if (g != 3) properties.emplace_back("name", Value::string(fmt::format("genre {}", g)));
    nodes.push_back({"Genre", Value::string(fmt::format("g{}", g)), Value::null(), std::move(properties)});
  }
  for (std::uint32_t i = 0; i < kHopTracks; ++i) {
    std::vector<std::pair<std::string, Value>> properties = {{"plays", Value::int64(i)},
                                                             {"band", Value::int64(i % 4)}};
    if (i % 29 != 3) properties.emplace_back("energy", Value::float64(track_energy(i)));
    const Value title = Value::string(i % 50 == 7 ? "same title" : fmt::format("title {}", i));
    nodes.push_back({"Track", Value::string(fmt::format("t{}", i)), title, std::move(properties)});
  }
  for (std::uint32_t v = 0; v < kHopVenues; ++v) {
    nodes.push_back({"Venue", Value::string(fmt::format("v{}", v)), Value::null(), {{"plays", Value::int64(-1)}}});
  }
  return nodes;
}

// Most tracks in one genre, every tenth in a second one and every eleventh in none.
std::vector<FixtureEdge> hop_edges() {
  std::vector<FixtureEdge> edges;
  for (std::uint32_t i = 0; i < kHopTracks; ++i) {
    const std::uint32_t track = kHopGenres + i;
    if (i % 11 != 0) edges.push_back({track, (i * 3) % kHopGenres, "IN_GENRE", {}});
    if (i % 10 == 0) edges.push_back({track, (i * 3 + 1) % kHopGenres, "IN_GENRE", {}});
  }
  for (std::uint32_t v = 0; v < kHopVenues; ++v) edges.push_back({kHopGenres + kHopTracks + v, v % kHopGenres, "IN_GENRE", {}});
  return edges;
}

enum class Road : std::uint8_t { kRanked, kLeftByOrder, kNotTaken };

struct HopCase {
  const char* text;
  Road road;
};

// The curator's page, each direction and an undirected hop, a named relationship, a SKIP, a
// limit past the rows, an item that fails on a kept row and one that fails only on dropped
// rows; keys level on some kept rows (ties, Nulls, a track in two genres); a WHERE that fails
// on some nodes; and the shapes the road does not take: keys or a WHERE reading the far end or
// the relationship, DISTINCT, an aggregate, an expression key.
const HopCase kHopCases[] = {
    {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WHERE t.energy > 0.4 RETURN t.title AS title, g.name AS genre, "
     "t.energy AS energy ORDER BY energy DESC, title SKIP 6 LIMIT 5",
     Road::kRanked},
    {"MATCH (g:Genre)<-[:IN_GENRE]-(t:Track) RETURN g.name AS genre, t.plays AS plays ORDER BY t.plays DESC LIMIT 7",
     Road::kRanked},
    {"MATCH (t:Track)-[r:IN_GENRE]-(g) WHERE t.plays % 3 = 1 RETURN type(r) AS type, g.name AS genre, t.plays AS p "
     "ORDER BY p LIMIT 3",
     Road::kRanked},
    {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WHERE t.band = 2 RETURN t.plays AS plays, g.kind AS kind "
     "ORDER BY t.title LIMIT 1000",
     Road::kLeftByOrder},
    {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WHERE t.plays > 250 AND t.plays % 10 <> 0 RETURN t.plays AS plays, "
     "g.kind AS kind ORDER BY t.title LIMIT 1000",
     Road::kRanked},
    {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN t.plays / (g.kind - g.kind) AS bad ORDER BY t.plays LIMIT 3",
     Road::kRanked},
    {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN 10 / (t.plays - 280) AS q, t.plays AS p "
     "ORDER BY t.plays DESC LIMIT 3",
     Road::kRanked},
    {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN t.plays AS p, g.name AS genre ORDER BY t.band, t.energy LIMIT 6",
     Road::kLeftByOrder},
    {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN t.plays AS p ORDER BY t.energy ASC NULLS FIRST LIMIT 4",
     Road::kLeftByOrder},
    {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WHERE t.plays >= 285 RETURN t.plays AS p, g.name AS genre "
     "ORDER BY t.plays DESC LIMIT 10",
     Road::kLeftByOrder},
    {"MATCH (t)-[:IN_GENRE]->(g:Genre) RETURN t.plays AS p, g.name AS genre ORDER BY t.plays LIMIT 3",
     Road::kLeftByOrder},
    {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WHERE 10 / (t.plays % 4) > 2 RETURN t.plays AS p "
     "ORDER BY t.plays LIMIT 3",
     Road::kLeftByOrder},
    {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN t.plays AS p ORDER BY g.name, t.plays LIMIT 5", Road::kNotTaken},
    {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WHERE g.kind = 1 RETURN t.plays AS p ORDER BY t.plays LIMIT 5",
     Road::kNotTaken},
    {"MATCH (t:Track)-[r:IN_GENRE]->(g:Genre) WHERE id(r) % 2 = 0 RETURN t.plays AS p ORDER BY t.plays LIMIT 5",
     Road::kNotTaken},
    {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN DISTINCT t.band AS band ORDER BY band LIMIT 2", Road::kNotTaken},
    {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN t.band AS band, count(*) AS n ORDER BY band LIMIT 2",
     Road::kNotTaken},
    {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) RETURN t.plays AS p ORDER BY t.plays * -1 LIMIT 5", Road::kNotTaken},
};

// Writes, each followed by every comparison: deletes that leave vacant slots, creations into
// them, a changed key of another kind and a removed one.
constexpr const char* kHopWrites[] = {
    "MATCH (t:Track) WHERE t.plays % 9 = 0 DETACH DELETE t",
    "MATCH (g:Genre {name: 'genre 4'}) UNWIND range(1, 20) AS i CREATE (:Track {plays: 5000 + i, band: i % 4})-[:IN_GENRE]->(g)",
    "MATCH (t:Track) WHERE t.plays % 7 = 2 SET t.energy = 'high'",
    "MATCH (t:Track) WHERE t.plays % 8 = 1 REMOVE t.plays",
};

// The road `text` took, told by the observer.
Road road_taken(StoredGraph& stored, const char* text) {
  match_clause::HopTopKObserver observer;
  (void)session::execute_read(stored.graph(), text, session::ExecuteOptions{});
  if (observer.served > 0) return Road::kRanked;
  return observer.declined_on_order > 0 ? Road::kLeftByOrder : Road::kNotTaken;
}

class HopTopK : public ::testing::TestWithParam<StoredAs> {
 protected:
  void expect_every_case_agrees(const std::string& state, bool roads_as_listed) {
    for (const HopCase& c : kHopCases) {
      if (roads_as_listed) {
        EXPECT_EQ(road_taken(stored_, c.text), c.road) << c.text;
      }
      testing::expect_rows_answer(stored_.graph(), c.text, state);
    }
  }

  StoredGraph stored_{GetParam(), hop_nodes(), hop_edges(), testing::index_node_types};
};

TEST_P(HopTopK, GivesTheAnswerOfTheRowsAfterEveryWrite) {
  EXPECT_EQ(testing::result_text(stored_.graph(), kHopCases[5].text, {}),
            "error: Cypher execution error: Integer division by zero");
  EXPECT_FALSE(testing::result_text(stored_.graph(), kHopCases[6].text, {}).starts_with("error"));
  expect_every_case_agrees("as stored", true);
  for (const char* write : kHopWrites) {
    const auto written = session::execute_mut(stored_.graph(), write, session::ExecuteOptions{});
    ASSERT_TRUE(written.has_value()) << write << ": " << written.error().message();
    expect_every_case_agrees(write, false);
  }
}

// The page the road ranks is the page of the clauses one by one, which the observer makes the
// query take when told to decline.
TEST_P(HopTopK, RanksThePageTheClausesGive) {
  const char* page = kHopCases[0].text;
  const std::string ranked = testing::result_text(stored_.graph(), page, {});
  match_clause::HopTopKObserver observer;
  observer.decline = true;
  EXPECT_EQ(testing::result_text(stored_.graph(), page, {}), ranked);
  EXPECT_EQ(observer.served, 0U);
  EXPECT_TRUE(ranked.starts_with("title genre energy String(")) << ranked;
}

INSTANTIATE_TEST_SUITE_P(Storages, HopTopK, ::testing::ValuesIn(testing::kEveryStoredAs),
                         [](const auto& info) { return testing::stored_as_test_name(info.param); });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
