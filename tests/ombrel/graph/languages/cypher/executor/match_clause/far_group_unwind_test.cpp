#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/far_group_unwind.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/ordered_far_group.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/result_text.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/with_clause.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"
#include "ombrel/graph/session/execute.hpp"

// A far grouping whose collected lists an UNWIND takes apart for the next grouping gives the
// answer of the rows the MATCH, the WITH and the UNWIND make, value for value and in the same
// order, on every storage, after writes, with lazy results or not and in parallel.
namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

constexpr std::uint32_t kUnwindArtists = 12;
constexpr std::uint32_t kUnwindTracks = 330;

// Artists, three sharing a name, the last without tracks and the one before it with tracks
// that have no energy; tracks whose energies repeat (ties), with a NaN and gaps here and there.
std::vector<FixtureNode> unwind_nodes(std::uint32_t tracks) {
  std::vector<FixtureNode> nodes;
  for (std::uint32_t a = 0; a < kUnwindArtists; ++a) {
    const std::string name = a % 4 == 1 ? "Same" : fmt::format("artist {}", a);
    nodes.push_back({"Artist", Value::string(fmt::format("a{}", a)), Value::null(),
                     {{"name", Value::string(name)}, {"number", Value::int64(a)}}});
  }
  for (std::uint32_t t = 0; t < tracks; ++t) {
    std::vector<std::pair<std::string, Value>> properties = {
        {"rank", Value::int64(t % 13)}, {"mood", Value::string(fmt::format("mood {}", t % 7))}};
    const bool silent = t % 11 == 10 || t % 19 == 4;  // artist 10's tracks, and some others
    if (!silent) {
      const double energy = t % 71 == 9 ? std::nan("") : static_cast<double>(t % 23) * 0.125;
      properties.emplace_back("energy", Value::float64(energy));
    }
    nodes.push_back({"Track", Value::string(fmt::format("t{}", t)), Value::null(), std::move(properties)});
  }
  return nodes;
}

// Track t by artist t % 11, so that each artist's tracks are scattered; none by the last.
std::vector<FixtureEdge> unwind_edges(std::uint32_t tracks) {
  std::vector<FixtureEdge> edges;
  for (std::uint32_t t = 0; t < tracks; ++t) edges.push_back({kUnwindArtists + t, t % 11, "BY", {}});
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

// Whether the road serves the planned clauses of `text`, a leading MATCH, the clauses that
// far_group_passes takes (or none), WITH, UNWIND and the RETURN or WITH that groups the unwound
// rows: it answers them, or fails as they fail.
bool unwind_road_serves(StoredGraph& stored, const char* text) {
  const QueryParams params;
  ast::CypherQuery planned = cypher::testing::parsed_query(text);
  planner::optimize_with_disabled(planned, stored.graph(), params, planner::empty_disabled_set());
  const auto executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  const std::span<const ast::Clause> clauses = planned.clauses;
  const auto* match = clauses.empty() ? nullptr : std::get_if<ast::MatchClause>(&clauses[0].form);
  const std::optional<match_clause::FarGroupPasses> passes = match_clause::far_group_passes(executor, clauses);
  const std::size_t at = passes ? passes->projection : 1;
  if (match == nullptr || at + 2 >= clauses.size()) return false;
  const auto* with = std::get_if<ast::WithClause>(&clauses[at].form);
  const auto* unwind = std::get_if<ast::UnwindClause>(&clauses[at + 1].form);
  std::optional<ast::ReturnClause> projection;
  if (const auto* ret = std::get_if<ast::ReturnClause>(&clauses[at + 2].form)) projection = *ret;
  if (const auto* next = std::get_if<ast::WithClause>(&clauses[at + 2].form)) {
    projection = return_clause::with_projection(*next);
  }
  if (with == nullptr || unwind == nullptr || !projection) return false;
  const auto grouped = match_clause::far_group_unwound_aggregation(executor, *match, *with, *unwind, *projection,
                                                                   passes ? &passes->between : nullptr);
  return !grouped.has_value() || grouped->has_value();
}

// Expects `text` to answer as the rows answer it, with lazy results and without.
void expect_rows_answer_lazy_or_not(StoredGraph& stored, const char* text, const std::string& state) {
  testing::expect_rows_answer(stored.graph(), text, state);
  session::ExecuteOptions lazy;
  lazy.lazy_results = true;
  EXPECT_EQ(testing::result_text(stored.graph(), text, lazy),
            testing::rows_road_text(stored.graph(), text, lazy))
      << state << ", lazy: " << text;
}

class FarGroupUnwind : public ::testing::TestWithParam<StoredAs> {
 protected:
  void expect_every_shape_agrees(const std::string& state) {
    for (const char* text : kUnwindServed) {
      EXPECT_TRUE(unwind_road_serves(stored_, text)) << text;
      expect_rows_answer_lazy_or_not(stored_, text, state);
    }
    for (const char* text : kUnwindDeclined) {
      EXPECT_FALSE(unwind_road_serves(stored_, text)) << text;
      expect_rows_answer_lazy_or_not(stored_, text, state);
    }
  }

  StoredGraph stored_{GetParam(), unwind_nodes(kUnwindTracks), unwind_edges(kUnwindTracks), testing::index_node_types};
};

TEST_P(FarGroupUnwind, GivesTheAnswerOfTheRowsAfterEveryWrite) {
  const std::string top = testing::result_text(stored_.graph(), kUnwindServed[0], {});
  EXPECT_TRUE(top.starts_with("artist range String(\"Same\") Float64(NaN) | String(\"artist 2\") Float64(NaN) |"))
      << "a NaN among the energies sorts first: " << top;
  EXPECT_EQ(testing::result_text(stored_.graph(), kUnwindServed[9], {}),
            "error: Cypher execution error: percentile_cont(): p must be between 0 and 1");
  const std::string names = testing::result_text(stored_.graph(), kUnwindServed[5], {});
  EXPECT_EQ(names.find("String(\"artist 10\")"), std::string::npos) << "an artist without energies unwinds nothing";
  expect_every_shape_agrees("as stored");
  for (const char* write : kUnwindWrites) {
    const auto written = session::execute_mut(stored_.graph(), write, session::ExecuteOptions{});
    ASSERT_TRUE(written.has_value()) << write << ": " << written.error().message();
    expect_every_shape_agrees(write);
  }
}

// Enough unwound values (more than 20,000) that the groups are folded on the pool.
TEST(FarGroupUnwindInParallel, GivesTheAnswerOfTheRows) {
  constexpr std::uint32_t kManyTracks = 24'000;
  StoredGraph stored(StoredAs::Columnar, unwind_nodes(kManyTracks), unwind_edges(kManyTracks),
                     testing::index_node_types);
  session::ExecuteOptions options;
  options.parallel = true;
  for (const char* text : {kUnwindServed[0], kUnwindServed[1], kUnwindServed[4], kUnwindServed[6]}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(unwind_road_serves(stored, text));
    testing::expect_rows_answer_with(stored.graph(), text, options);
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, FarGroupUnwind, ::testing::ValuesIn(testing::kEveryStoredAs),
                         [](const auto& info) { return testing::stored_as_test_name(info.param); });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
