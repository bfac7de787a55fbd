// Patterns that meet at a bound node, three ways faster than the plain road and with its rows:
// comma patterns and a second MATCH joined into one path on the shared node, a pattern bound at
// both ends walked from the end with fewer relationships, and an EXISTS whose answer past its
// first hop is the reached node's alone, judged once per node.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../planner/planned_query.hpp"
#include "../stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_subquery.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

FixtureNode track(const char* id, std::optional<std::int64_t> year) {
  std::vector<std::pair<std::string, Value>> properties;
  if (year) properties.emplace_back("year", Value::int64(*year));
  return {"Track", Value::string(id), Value::string(id), std::move(properties)};
}
FixtureNode named(const char* type, const char* id) { return {type, Value::string(id), Value::string(id), {}}; }

// Tracks t0..t6 (t2 without a year, t5 with no genre, key or similar track, t6 without a key),
// genres g0 and g1, keys k0..k2. t1 is IN_KEY of k1 twice, k2 is ADJ to itself, t1 and t4 are
// SIMILAR to themselves and t0 to t1 twice.
const std::vector<FixtureNode> kNodes = {
    track("t0", 1990), track("t1", 1965), track("t2", std::nullopt), track("t3", 1961), track("t4", 1999),
    track("t5", 1970), named("Genre", "g0"),  named("Genre", "g1"),   named("Key", "k0"), named("Key", "k1"),
    named("Key", "k2"),       track("t6", 2001),
};
const std::vector<FixtureEdge> kEdges = {
    {0, 6, "IN_GENRE", {}}, {1, 6, "IN_GENRE", {}}, {2, 7, "IN_GENRE", {}}, {3, 6, "IN_GENRE", {}},
    {4, 7, "IN_GENRE", {}}, {0, 8, "IN_KEY", {}},   {1, 9, "IN_KEY", {}},   {1, 9, "IN_KEY", {}},
    {2, 10, "IN_KEY", {}},  {3, 8, "IN_KEY", {}},   {4, 9, "IN_KEY", {}},   {8, 9, "ADJ", {}},
    {9, 8, "ADJ", {}},      {9, 10, "ADJ", {}},     {10, 10, "ADJ", {}},    {0, 1, "SIMILAR", {}},
    {0, 1, "SIMILAR", {}},  {0, 2, "SIMILAR", {}},  {1, 3, "SIMILAR", {}},  {2, 3, "SIMILAR", {}},
    {3, 0, "SIMILAR", {}},  {1, 1, "SIMILAR", {}},  {4, 4, "SIMILAR", {}},  {11, 7, "IN_GENRE", {}},
    {11, 3, "SIMILAR", {}}, {11, 0, "SIMILAR", {}},
};

class BoundEndJoins : public ::testing::TestWithParam<StoredAs> {
 protected:
  // The rows of `query`, sorted (the roads may find them in another order).
  std::vector<std::string> rows(const std::string& query, const planner::DisabledPasses* disabled = nullptr) {
    session::ExecuteOptions options;
    options.disabled_passes = disabled;
    auto lines = testing::debug_rows(stored_.graph(), query, options);
    EXPECT_TRUE(lines.has_value()) << query << ": " << lines.error();
    if (!lines) return {};
    std::ranges::sort(*lines);
    return *lines;
  }

  StoredGraph stored_{GetParam(), kNodes, kEdges, testing::index_node_types};
};

// The patterns of the MATCH clauses of `text` planned with only the join pass, or with none.
std::size_t planned_patterns(const std::string& text, bool joined) {
  const ast::CypherQuery query = joined ? cypher::testing::planned_with_only(text, {"join_patterns_on_shared_nodes"})
                                        : cypher::testing::planned_with_only(text, {});
  std::size_t patterns = 0;
  for (const ast::Clause& clause : query.clauses) {
    if (const auto* match = std::get_if<ast::MatchClause>(&clause.form)) patterns += match->patterns.size();
  }
  return patterns;
}

TEST_P(BoundEndJoins, PatternsJoinedOnTheirSharedNodeGiveTheRowsOfTheJoin) {
  const planner::DisabledPasses plain = {"join_patterns_on_shared_nodes"};
  const std::string cases[] = {
      "MATCH (t:Track)-[:IN_GENRE]->(g), (t)-[:IN_KEY]->(k) RETURN t.title, g.title, k.title",
      "MATCH (t)-[:IN_KEY]->(k), (t)-[:SIMILAR]->(u) RETURN t.title, k.title, u.title",
      "MATCH (t:Track)-[:IN_GENRE]->(g) MATCH (t)-[:IN_KEY]->(k) RETURN g.title, count(*) AS n",
      "MATCH (t:Track)-[:SIMILAR]->(u) MATCH (u)-[:IN_KEY]->(k) RETURN t.title, u.title, k.title",
      "MATCH (t:Track)-[:IN_KEY]->(k) MATCH (k)-[:ADJ]->(k2) RETURN t.title, k2.title",
      "MATCH (t:Track) OPTIONAL MATCH (t)-[:IN_GENRE]->(g) MATCH (t)-[:IN_KEY]->(k), (k)-[:ADJ]->(k2) "
      "RETURN t.title, g.title, k2.title",
      "MATCH (a)-[:ADJ]->(b), (b)-[:ADJ]->(c), (c)<-[:IN_KEY]-(t) RETURN a.title, c.title, t.title",
  };
  for (const std::string& query : cases) {
    SCOPED_TRACE(query);
    EXPECT_LT(planned_patterns(query, true), planned_patterns(query, false))
        << "the join makes one path; the reference keeps the patterns apart";
    const auto joined = rows(query);
    EXPECT_FALSE(joined.empty());
    EXPECT_EQ(joined, rows(query, &plain));
  }
}

// The rows of `query` walked as written, and as the bound ends choose, with the walks from the
// last node each road made.
struct WalkedRows {
  std::vector<std::string> rows;
  std::uint64_t from_last = 0;
};

TEST_P(BoundEndJoins, APatternBoundAtBothEndsGivesTheRowsOfItsWrittenWalk) {
  const std::string cases[] = {
      "MATCH (p:Track {id: 't0'})-[:IN_GENRE]->(g) MATCH (g)<-[:IN_GENRE]-(n:Track)-[:IN_KEY]->(:Key)-[:ADJ]-(:Key)"
      "<-[:IN_KEY]-(p) RETURN n.title",
      "MATCH (p:Track)-[:IN_GENRE]->(g) MATCH (g)<-[:IN_GENRE]-(n)-[:IN_KEY]->(k)-[:ADJ]-(k2)<-[:IN_KEY]-(p) "
      "RETURN p.title, n.title, k.title, k2.title",
      "MATCH (g:Genre)<-[:IN_GENRE]-(a:Track)-[:SIMILAR]->(b) MATCH (g)<-[:IN_GENRE]-(x:Track)-[:SIMILAR]->(b) "
      "RETURN g.title, a.title, b.title, x.title",
      "MATCH (k:Key), (n:Track) WHERE NOT EXISTS { MATCH (k)-[:ADJ]-(:Key)<-[:IN_KEY]-(n) } RETURN k.title, n.title",
      "MATCH (k:Key), (n:Track) WHERE EXISTS { MATCH (k)-[:ADJ]->(:Key)<-[:IN_KEY]-(n) } RETURN k.title, n.title",
      "MATCH (p:Track)-[:IN_GENRE]->(g) OPTIONAL MATCH (g)<-[:IN_GENRE]-(n)-[:SIMILAR]->(p) RETURN p.title, n.title",
  };
  for (const std::string& query : cases) {
    SCOPED_TRACE(query);
    const auto walk = [&](bool as_written) {
      match_clause::MatchObserver observer;
      observer.written_end_only = as_written;
      return WalkedRows{rows(query), observer.bound_end_walks};
    };
    const WalkedRows chosen = walk(false);
    const WalkedRows written = walk(true);
    EXPECT_GT(chosen.from_last, 0u) << "some pattern is walked from its last node";
    EXPECT_EQ(written.from_last, 0u) << "the reference walks every pattern as written";
    EXPECT_FALSE(chosen.rows.empty());
    EXPECT_EQ(chosen.rows, written.rows);
  }
}

TEST_P(BoundEndJoins, AnExistsJudgesEachInnerCandidateOnceWithTheRowsOfTheWholeWalk) {
  struct Case {
    std::string query;
    bool by_candidates;  // the answer past the first hop is the reached node's alone
  };
  const Case cases[] = {
      {"MATCH (t:Track) WHERE EXISTS { MATCH (t)-[:SIMILAR]->(u:Track)-[:IN_GENRE]->(:Genre {id: 'g0'}) "
       "WHERE u.year < 1970 } RETURN t.title",
       true},
      {"MATCH (t:Track) WHERE NOT EXISTS { MATCH (t)-[:SIMILAR]->(u)-[:IN_KEY]->(k) WHERE k.id = 'k1' OR u.year IS NULL } "
       "RETURN t.title",
       true},
      {"MATCH (t:Track)-[:IN_GENRE]->(g) WHERE EXISTS { MATCH (t)-[:SIMILAR]->(u)-[:IN_KEY]->(:Key)-[:ADJ]->(:Key) } "
       "RETURN t.title, g.title",
       true},
      {"MATCH (t:Track)-[:IN_KEY]->(k) WHERE EXISTS { MATCH (t)-[:SIMILAR]->(u)-[:IN_KEY]->(k) } RETURN t.title, k.title",
       false},
      {"MATCH (t:Track) WHERE EXISTS { MATCH (t)-[:SIMILAR]->(u)-[:SIMILAR]->(v) WHERE v.year > 1980 } RETURN t.title",
       false},
      {"MATCH (t:Track)-[:IN_GENRE]->(g) WHERE EXISTS { MATCH (t)-[:SIMILAR]->(u)-[:IN_GENRE]->(h) WHERE h <> g } "
       "RETURN t.title",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    where_clause::ExistsObserver memo;
    const auto answered = rows(c.query);
    where_clause::ExistsObserver plain;
    plain.no_candidate_answers = true;
    const auto walked = rows(c.query);
    EXPECT_EQ(answered, walked);
    EXPECT_FALSE(answered.empty());
    EXPECT_EQ(plain.candidates_judged + plain.candidate_answers_reused, 0u) << "the reference walks every pattern";
    EXPECT_GT(plain.general_answers, 0u);
    if (c.by_candidates) {
      EXPECT_GT(memo.candidates_judged, 0u);
      EXPECT_GT(memo.candidate_answers_reused, 0u) << "a candidate that two rows reach is judged once";
    } else {
      EXPECT_EQ(memo.candidates_judged, 0u) << "the answer reads more than the candidate";
    }
  }
}

// A row loop that asks often enough answers every candidate by one run of the pattern's rest
// from its more selective end, with the rows of the walk from each row.
TEST(BoundEndJoinsAtScale, ManyAsksAnswerEveryCandidateByOneRun) {
  std::vector<FixtureNode> nodes;
  std::vector<FixtureEdge> edges;
  constexpr std::uint32_t kTracks = 200;
  const std::vector<std::string> ids = [] {
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < kTracks; ++i) names.push_back("t" + std::to_string(i));
    return names;
  }();
  for (std::uint32_t i = 0; i < kTracks; ++i) {
    nodes.push_back(track(ids[i].c_str(), i % 7 == 0 ? std::nullopt : std::optional<std::int64_t>(1950 + i % 60)));
  }
  nodes.push_back(named("Genre", "g0"));
  nodes.push_back(named("Genre", "g1"));
  for (std::uint32_t i = 0; i < kTracks; ++i) {
    edges.push_back({i, kTracks + i % 2, "IN_GENRE", {}});
    edges.push_back({i, (i * 7 + 1) % kTracks, "SIMILAR", {{"w", Value::int64(i % 2)}}});
    edges.push_back({i, (i * 13 + 5) % kTracks, "SIMILAR", {}});
  }
  // Forward and back, undirected, NOT, an anchor label some rows lack, a tested relationship,
  // and a row loop that reaches the anchor by a hop of its own.
  const char* queries[] = {
      "MATCH (t:Track) WHERE EXISTS { MATCH (t)-[:SIMILAR]->(u:Track)-[:IN_GENRE]->(:Genre {id: 'g0'}) "
      "WHERE u.year < 1970 } RETURN t.title",
      "MATCH (t:Track) WHERE NOT EXISTS { MATCH (t)<-[:SIMILAR]-(u)-[:IN_GENRE]->(:Genre {id: 'g1'}) "
      "WHERE u.year >= 1990 } RETURN t.title",
      "MATCH (t:Track) WHERE EXISTS { MATCH (t)-[:SIMILAR]-(u:Track)-[:IN_GENRE]->(g:Genre) WHERE g.id = 'g0' "
      "AND u.year % 3 = 0 } RETURN t.title",
      "MATCH (t) WHERE EXISTS { MATCH (t:Track)-[s:SIMILAR {w: 1}]->(u)-[:IN_GENRE]->(:Genre {id: 'g0'}) } "
      "RETURN t.title",
      "MATCH (g:Genre)<-[:IN_GENRE]-(t) WHERE EXISTS { MATCH (t)-[:SIMILAR]->(u:Track)-[:IN_GENRE]->(:Genre {id: 'g1'}) "
      "WHERE u.year < 1960 } RETURN t.title, g.title",
  };
  for (const StoredAs storage : testing::kEveryStoredAs) {
    StoredGraph stored(storage, nodes, edges, testing::index_node_types);
    for (const char* query : queries) {
      SCOPED_TRACE(fmt::format("{}: {}", testing::stored_as_name(storage), query));
      const auto sorted_rows = [&] {
        auto lines = testing::debug_rows(stored.graph(), query, {});
        EXPECT_TRUE(lines.has_value());
        std::ranges::sort(*lines);
        return lines.value_or(std::vector<std::string>{});
      };
      where_clause::ExistsObserver at_once;
      const auto answered = sorted_rows();
      where_clause::ExistsObserver plain;
      plain.no_candidate_answers = true;
      const auto walked = sorted_rows();
      EXPECT_EQ(at_once.candidates_answered_at_once, 1u);
      EXPECT_EQ(at_once.anchors_marked, 1u);
      EXPECT_GT(at_once.anchor_answers, 0u) << "the rows after the marks read them";
      EXPECT_EQ(plain.candidates_answered_at_once + plain.anchors_marked + plain.anchor_answers, 0u);
      EXPECT_GT(answered.size(), 10u);
      EXPECT_LT(answered.size(), kTracks);
      EXPECT_EQ(answered, walked);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, BoundEndJoins, ::testing::ValuesIn(testing::kEveryStoredAs),
                         [](const auto& info) { return testing::stored_as_test_name(info.param); });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
