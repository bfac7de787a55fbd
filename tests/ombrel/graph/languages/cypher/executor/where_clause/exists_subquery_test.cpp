/*
 * Runs Cypher queries with EXISTS subqueries over small KNOWS graphs and checks both the rows and
 * which road answered: the shortcut or the general road through the pattern engine. An observer
 * declared before a query is never passed to run_read; it acts on the run by being in scope, so
 * its force flags must be set before the call and its counters read after it. Many queries run a
 * second time with the general road forced, and both runs must give the same rows. The later tests
 * cover when matching stops early, the limit handed to the engine, and errors raised inside the
 * inner WHERE.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/error_classification.hpp"
#include "ombrel/graph/languages/cypher/executor/subquery_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_subquery.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using testing::row_texts;
using testing::run_read;
using where_clause::ExistsObserver;

// The road a case must take. kShortcut and kGeneral cases run once, unforced; kBoth cases take the
// shortcut when unforced and run again with the general road forced.
enum class ExistsRoad { kShortcut, kGeneral, kBoth };

TEST(Exists, AnswersAndTheRoadThatGaveThem) {
  auto stored = testing::people_who_know();
  struct Case {
    std::string text;
    std::vector<std::string> rows;
    ExistsRoad road;
  };
  // Rows are compared in order, so queries that yield more than one row carry ORDER BY. The two
  // Carol cases differ in relationship uniqueness: only Alice knows Carol, so within one MATCH r1
  // and r2 would have to be the same relationship, which Cypher forbids, and no row comes back;
  // split over two MATCH clauses the relationship may be used twice and Carol is returned. In the
  // last case b.missing is null, the comparison is not true for any b, and EXISTS gives false
  // rather than null.
  const std::vector<Case> cases = {
      {"MATCH (a:Person) WHERE EXISTS { (a)-[:KNOWS]->(:Person {city: 'Oslo'}) } RETURN a.name ORDER BY a.name",
       {"Alice", "Bob"}, ExistsRoad::kShortcut},
      {"MATCH (a:Person) WHERE EXISTS { (:Person {city: 'Bergen'})<-[:KNOWS]-(a) } RETURN a.name", {"Alice"},
       ExistsRoad::kShortcut},
      {"MATCH (a:Person) WHERE EXISTS { (a)-[:KNOWS]->(b:Person {city: a.city}) } RETURN a.name ORDER BY a.name",
       {"Alice", "Bob"}, ExistsRoad::kGeneral},
      {"MATCH (a:Person) WHERE EXISTS { (a)-[r:KNOWS]->(b) WHERE r.since > 2000 } RETURN a.name ORDER BY a.name",
       {"Alice", "Bob"}, ExistsRoad::kBoth},
      {"MATCH (a:Person) WHERE EXISTS { (a)-[:KNOWS]->(b) WHERE b.age > 45 } RETURN a.name", {"Bob"}, ExistsRoad::kBoth},
      {"MATCH (a:Person) WHERE EXISTS { (a)-[:KNOWS|WORKS_AT]->(:Company) } RETURN a.name", {"Alice"}, ExistsRoad::kBoth},
      {"MATCH (a:Person) WHERE EXISTS { (a:Company)-[:KNOWS]->() } RETURN a.name", {}, ExistsRoad::kShortcut},
      {"MATCH (a:Person) WHERE NOT EXISTS { (a)-[:KNOWS]->(:Person {age: 40.0}) } RETURN a.name ORDER BY a.name",
       {"Bob", "Carol", "Dan"}, ExistsRoad::kBoth},
      {"MATCH (a:Person {name: 'Carol'}) WHERE EXISTS { MATCH (a)<-[r1:KNOWS]-(b), "
       "(b)-[r2:KNOWS]->(c:Person {name: 'Carol'}) } RETURN a.name",
       {}, ExistsRoad::kGeneral},
      {"MATCH (a:Person {name: 'Carol'}) WHERE EXISTS { MATCH (a)<-[r1:KNOWS]-(b) "
       "MATCH (b)-[r2:KNOWS]->(c:Person {name: 'Carol'}) } RETURN a.name",
       {"Carol"}, ExistsRoad::kGeneral},
      // a is a projected node value only: the engine matches freely and the join keeps a's own.
      {"MATCH (x:Person) WITH x AS a WHERE EXISTS { (a)-[:KNOWS]->(b) } RETURN a.name ORDER BY a.name",
       {"Alice", "Bob"}, ExistsRoad::kGeneral},
      {"MATCH (a:Person) WHERE EXISTS { (a)-[:WORKS_AT]-(b) } RETURN a.name", {"Alice"}, ExistsRoad::kGeneral},
      {"MATCH (a:Person), (b:Person) WHERE EXISTS { (a)-[:KNOWS]->(b) } RETURN a.name, b.name ORDER BY a.name, b.name",
       {"Alice|Bob", "Alice|Carol", "Bob|Dan"}, ExistsRoad::kGeneral},
      {"MATCH (a:Person {name: 'Alice'}) RETURN EXISTS { (a)-[:KNOWS]->(b) WHERE b.missing > 1 } AS found",
       {"false"}, ExistsRoad::kBoth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const bool forced : {false, true}) {
      // Forcing tells something new only for kBoth: a kGeneral case takes that road unforced
      // already, and a kShortcut case is checked on its first road alone.
      if (forced && c.road != ExistsRoad::kBoth) continue;
      ExistsObserver observer;
      observer.force_general = forced;
      const auto result = run_read(stored.graph(), c.text);
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(row_texts(*result), c.rows) << (forced ? "general road" : "first road");
      // For a kBoth case this is true on the first pass and false on the forced one. The two
      // checks below then require that one counter moved and the other stayed at zero, so a query
      // whose rows are split between the roads fails.
      const bool by_shortcut = c.road == ExistsRoad::kShortcut || (c.road == ExistsRoad::kBoth && !forced);
      EXPECT_EQ(observer.shortcut_answers > 0, by_shortcut);
      EXPECT_EQ(observer.general_answers > 0, !by_shortcut);
    }
  }
}

// Person 0 Alice KNOWS 1 Bob (since 1999) and 2 Carol (since 2010), Bob KNOWS 3 Dan (since
// 2005); Bob and Dan also carry the label Friend.
testing::StoredGraph friends_on(testing::StoredAs storage) {
  using testing::FixtureNode;
  std::vector<FixtureNode> nodes;
  for (const char* name : {"Alice", "Bob", "Carol", "Dan"}) {
    nodes.push_back(FixtureNode{"Person", Value::string(name), Value::string(name), {{"name", Value::string(name)}}});
  }
  // Edge ends are positions in the nodes vector, so the order of the names above matters: {0, 1}
  // is Alice KNOWS Bob.
  const std::vector<testing::FixtureEdge> edges = {{0, 1, "KNOWS", {{"since", Value::int64(1999)}}},
                                                  {0, 2, "KNOWS", {{"since", Value::int64(2010)}}},
                                                  {1, 3, "KNOWS", {{"since", Value::int64(2005)}}}};
  return testing::StoredGraph(storage, nodes, edges, [](dir_graph::DirGraph& graph) {
    // The bound must equal the number of names above, since each node's position is registered
    // under Person by hand.
    for (std::uint32_t i = 0; i < 4; ++i) graph.type_indices.push_to_type("Person", i);
    const storage::InternedKey friend_label = *graph.interner.get_or_intern("Friend");
    EXPECT_TRUE(dir_graph::add_node_label(graph, 1, friend_label));
    EXPECT_TRUE(dir_graph::add_node_label(graph, 3, friend_label));
  });
}

// The shortcut reads memory storage's tables in place and other storages through the backend;
// every storage gives the answers of the general road, secondary labels included.
TEST(Exists, TheShortcutAnswersAlikeOnEveryStorage) {
  struct Case {
    const char* exists;
    std::vector<std::string> rows;
  };
  // Friend is a secondary label here, carried by Bob and Dan. So (a)-[:KNOWS]->(:Friend) keeps
  // Alice through Bob and Bob through Dan, while (a:Friend)-[:KNOWS]->() keeps Bob alone, as Dan
  // knows nobody. No edge has the type LIKES, which must give an empty result and not an error.
  const Case cases[] = {
      {"(a)-[:KNOWS]->(:Friend)", {"Alice", "Bob"}},
      {"(:Friend)<-[:KNOWS]-(a)", {"Alice", "Bob"}},
      {"(a:Friend)-[:KNOWS]->()", {"Bob"}},
      {"(a)<-[:KNOWS]-(:Person {name: 'Alice'})", {"Bob", "Carol"}},
      {"(a)-[:KNOWS]->(:Person:Friend {name: 'Dan'})", {"Bob"}},
      {"(a)-[r:KNOWS]->(b) WHERE r.since > 2000 AND b:Person", {"Alice", "Bob"}},
      {"(a)-[:LIKES]->()", {}},
  };
  for (const testing::StoredAs storage : testing::kEveryStorage) {
    SCOPED_TRACE(testing::stored_as_name(storage));
    auto stored = friends_on(storage);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.exists);
      const std::string text =
          std::string("MATCH (a:Person) WHERE EXISTS { ") + c.exists + " } RETURN a.name ORDER BY a.name";
      for (const bool forced : {false, true}) {
        ExistsObserver observer;
        observer.force_general = forced;
        const auto result = run_read(stored.graph(), text);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(row_texts(*result), c.rows) << (forced ? "general road" : "shortcut");
        // Unforced, each shape must be answered by the shortcut on each storage; equal rows alone
        // would not show a silent fall back to the general road.
        EXPECT_EQ(observer.shortcut_answers > 0, !forced);
      }
    }
  }
}

// Dan knows nobody, so the first pattern is empty, though the second would match on its own. The
// outer MATCH yields one row, so a single engine run means the second pattern was not tried.
TEST(Exists, AFirstPatternWithoutMatchEndsBeforeTheSecond) {
  auto stored = testing::people_who_know();
  ExistsObserver observer;
  const auto result = run_read(stored.graph(),
                               "MATCH (a:Person {name: 'Dan'}) WHERE EXISTS { MATCH (a)-[:KNOWS]->(b), "
                               "(x)-[:KNOWS]->(y) } RETURN a.name");
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->rows.empty());
  EXPECT_EQ(observer.engine_runs, 1u);
}

// A limit of one is right only if the first match settles the answer. With an inner WHERE, a node
// projected by WITH, or a relationship already bound outside, the first match may be rejected
// while a later one passes, so a limit could turn a true EXISTS into false.
TEST(Exists, OneMatchIsAskedOnlyWhenNothingFiltersTheMatches) {
  auto stored = testing::people_who_know();
  struct Case {
    std::string text;
    std::optional<std::uint64_t> limit;
  };
  const std::vector<Case> cases = {
      {"MATCH (a:Person {name: 'Alice'}) WHERE EXISTS { (a)-[:KNOWS]-(b) } RETURN a.name", 1},
      {"MATCH (a:Person {name: 'Alice'}) WHERE EXISTS { (a)-[:KNOWS]-(b) WHERE b.age > 1 } RETURN a.name",
       std::nullopt},
      {"MATCH (a:Person {name: 'Alice'}) WITH a AS b WHERE EXISTS { (b)-[:KNOWS]-(c) } RETURN b.name", std::nullopt},
      {"MATCH (a:Person {name: 'Alice'})-[r:KNOWS]->(x) WHERE EXISTS { (a)-[r]-(b) } RETURN a.name", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    match_clause::MatchObserver runs;
    const auto result = run_read(stored.graph(), c.text);
    ASSERT_TRUE(result) << result.error();
    // Each EXISTS here is true for Alice, so a missing row would show a match lost to a limit.
    EXPECT_FALSE(result->rows.empty());
    EXPECT_EQ(runs.last_limit, c.limit);
  }
}

// A user's error or a stop inside the inner WHERE fails the query on either road.
TEST(Exists, ErrorsOfTheInnerWhereThatEndTheQuery) {
  auto stored = testing::people_who_know();
  // The pattern '(' is an unclosed group, which fails as a regular expression once a b.name is
  // tested against it.
  const std::string regex = "MATCH (a:Person) WHERE EXISTS { (a)-[:KNOWS]->(b) WHERE b.name =~ '(' } RETURN a.name";
  std::vector<std::string> texts;
  for (const bool forced : {false, true}) {
    ExistsObserver observer;
    observer.force_general = forced;
    const auto result = run_read(stored.graph(), regex);
    ASSERT_FALSE(result) << (forced ? "general road" : "shortcut");
    EXPECT_TRUE(is_user_input_error(result.error())) << result.error();
    texts.push_back(result.error());
  }
  // Both entries exist here, because a failed ASSERT in the loop leaves the test. The message must
  // not depend on the road.
  EXPECT_EQ(texts[0], texts[1]);

  // The nested EXISTS goes to the engine (undirected); its run fails as a cancelled query.
  const std::string nested =
      "MATCH (a:Person) WHERE EXISTS { (a)-[:KNOWS]->(b) WHERE EXISTS { (b)-[:KNOWS]-(c) } } RETURN a.name";
  for (const bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "general road" : "shortcut");
    ExistsObserver observer;
    observer.force_general = forced;
    // Unforced, the shortcut answers the outer pattern without the engine, so the first engine run
    // is already the nested one and none may pass before the failure.
    observer.engine_runs_passing = forced ? 1 : 0;  // forced, the outer pattern's own run comes first
    observer.engine_failure = "Query cancelled";
    const auto result = run_read(stored.graph(), nested);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Query cancelled");
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
