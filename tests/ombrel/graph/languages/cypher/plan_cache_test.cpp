/*
 * Checks which plan the cache hands back for a graph, its generation, the lazy switch and a query
 * text, and which queries may be looked up or stored at all. The tests tell plans apart by
 * address: each stored plan is a separately allocated parse, so equal pointers mean the very same
 * entry. A commit is imitated by raising a graph's generation by hand. The eviction, collision and
 * thread tests rest on the same store and lookup helpers, while the gate tests need no cache.
 */
#include "ombrel/graph/languages/cypher/plan_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/write/clause_mutation.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher {
namespace {

using dir_graph::DirGraph;

// Parses the text without planning it. Every call allocates anew, so two plans of one text still
// differ by address, and the warning carries the text so that a hit's warnings can be traced to
// its plan.
CachedPlan plan_of(const std::string& text) {
  return CachedPlan{std::make_shared<const ast::CypherQuery>(testing::parsed_query(text)),
                    std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"w: " + text})};
}

// Reads the graph's id and generation at the moment of the call, so a plan stored after a
// generation bump goes under the new generation.
void store(PlanCache& cache, const DirGraph& graph, bool lazy, const std::string& text, const CachedPlan& plan) {
  cache.insert(graph.graph_id, graph.generation, lazy, text, plan);
}

// The plan the cache serves for the text, or nullptr.
const ast::CypherQuery* served(const PlanCache& cache, const DirGraph& graph, bool lazy, const std::string& text) {
  // The raw pointer outlives the hit that owned a share of the plan. It is meant for comparison,
  // and stays meaningful while the cache or the test still holds the plan.
  const auto hit = cache.lookup(graph, lazy, text);
  return hit ? hit->plan.get() : nullptr;
}

TEST(PlanCache, Table) {
  const std::string text = "MATCH (n) RETURN n";
  const CachedPlan plan = plan_of(text);
  DirGraph first;
  // Two graphs constructed apart must differ in their ids, even though both are empty and at their
  // initial generation.
  const DirGraph second;
  PlanCache cache;
  store(cache, first, false, text, plan);
  EXPECT_EQ(served(cache, first, false, text), plan.plan.get());
  const auto hit = cache.lookup(first, false, text);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->warnings, plan.warnings);
  EXPECT_EQ(served(cache, second, false, text), nullptr) << "another graph";
  EXPECT_EQ(served(cache, first, true, text), nullptr) << "the lazy switch on";
  EXPECT_EQ(served(cache, first, false, text + " "), nullptr) << "another text";

  // Neither insertion meets a present key, so with the first entry the cache holds three: first
  // graph, second graph, and first graph with the lazy switch on.
  store(cache, second, false, text, plan_of(text));
  store(cache, first, true, text, plan_of(text));
  EXPECT_EQ(cache.size(), 3u) << "graphs made apart and the switch make entries of their own";

  // The bump makes the old entry unreachable through this graph but does not remove it: storing
  // again takes the size from three to four.
  ++first.generation;
  EXPECT_EQ(served(cache, first, false, text), nullptr) << "after a committed write";
  store(cache, first, false, text, plan_of(text));
  EXPECT_EQ(cache.size(), 4u);
}

TEST(PlanCache, ACopySharesItsSourcesEntriesUntilItCommits) {
  const std::string text = "MATCH (n) RETURN n.x";
  const CachedPlan plan = plan_of(text);
  const DirGraph source;
  PlanCache cache;
  store(cache, source, false, text, plan);
  // A clone keeps both the id and the generation of its source, so the entry stored for the source
  // answers for the copy too.
  auto copy = source.clone();
  ASSERT_TRUE(copy);
  EXPECT_EQ(served(cache, *copy, false, text), plan.plan.get());
  // Only the copy moves on. The source keeps its generation and still finds its plan, which a
  // cache cleared on write would have lost.
  ++copy->generation;
  EXPECT_EQ(served(cache, *copy, false, text), nullptr);
  EXPECT_EQ(served(cache, source, false, text), plan.plan.get());
}

TEST(PlanCache, EvictsInInsertionOrderOnlyAndKeepsTheOlderEntry) {
  const DirGraph graph;
  PlanCache cache;
  const CachedPlan plan = plan_of("RETURN 1 AS x");
  // Each index gives a different text and so a different key. One plan can serve them all because
  // the key alone decides eviction.
  const auto text_of = [](std::size_t i) { return "RETURN " + std::to_string(i) + " AS x"; };
  for (std::size_t i = 0; i < PlanCache::kCapacity; ++i) store(cache, graph, false, text_of(i), plan);
  EXPECT_EQ(cache.size(), PlanCache::kCapacity);
  const CachedPlan other = plan_of("RETURN 2 AS y");
  // Inserting under a present key neither replaces the plan nor renews the key's age: text 1 is
  // still the second to be evicted further down.
  store(cache, graph, false, text_of(1), other);
  EXPECT_EQ(served(cache, graph, false, text_of(1)), plan.plan.get()) << "a present key keeps the older plan";
  EXPECT_NE(served(cache, graph, false, text_of(0)), nullptr) << "hit right before the next insertion";
  // One key beyond the capacity pushes out text 0, although it was looked up just before, so a
  // lookup does not renew an entry either.
  store(cache, graph, false, text_of(PlanCache::kCapacity), plan);
  EXPECT_EQ(cache.size(), PlanCache::kCapacity);
  EXPECT_EQ(served(cache, graph, false, text_of(0)), nullptr) << "the first key goes despite its hit";
  EXPECT_NE(served(cache, graph, false, text_of(1)), nullptr);
  EXPECT_NE(served(cache, graph, false, text_of(PlanCache::kCapacity)), nullptr);
  store(cache, graph, false, text_of(PlanCache::kCapacity + 1), plan);
  EXPECT_EQ(served(cache, graph, false, text_of(1)), nullptr) << "one eviction per insertion, oldest first";
  EXPECT_NE(served(cache, graph, false, text_of(2)), nullptr);
}

TEST(PlanCache, TextsUnderOneHashNeverShareAPlan) {
  // A constant hash puts every text in collision, so only a comparison of the texts themselves can
  // keep the two queries apart.
  PlanCache cache([](std::string_view) -> std::uint64_t { return 7; });
  const DirGraph graph;
  const CachedPlan deleting = plan_of("MATCH (n) RETURN n.secret");
  store(cache, graph, false, "MATCH (n) RETURN n.secret", deleting);
  EXPECT_EQ(served(cache, graph, false, "MATCH (n) RETURN n.name"), nullptr);
  // The first text keeps its place under the shared hash and the second is not cached. That costs
  // a miss at each lookup, but never returns a plan for another query.
  store(cache, graph, false, "MATCH (n) RETURN n.name", plan_of("MATCH (n) RETURN n.name"));
  EXPECT_EQ(served(cache, graph, false, "MATCH (n) RETURN n.name"), nullptr);
  EXPECT_EQ(served(cache, graph, false, "MATCH (n) RETURN n.secret"), deleting.plan.get());
}

TEST(PlanCache, ThreadsInsertingAndLookingUpOnlyEverGetTheirOwnTextsPlans) {
  const DirGraph graph;
  PlanCache cache;
  constexpr int kThreads = 4;
  constexpr int kTexts = 300;
  // Holds every plan until the test ends. An evicted plan therefore stays alive and its address
  // cannot be reused by another, which keeps the pointer comparison in the threads reliable.
  std::vector<std::vector<CachedPlan>> plans(kThreads);
  // Since i stays below 300, steps of 1000 keep the threads' texts apart: thread 1 uses 1000 to
  // 1299, thread 2 starts at 2000.
  const auto text_of = [](int thread, int i) { return "RETURN " + std::to_string(thread * 1000 + i) + " AS x"; };
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kTexts; ++i) plans[t].push_back(plan_of(text_of(t, i)));
  }
  // One counter per thread, each written by its own thread alone, so no lock is needed. They are
  // read only after the joins.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTexts; ++i) {
        store(cache, graph, false, text_of(t, i), plans[t][i]);
        // Looks back at every seventh text this thread has stored so far. A null answer is
        // accepted, since insertions by the other threads may have evicted the entry; a plan of
        // another text is not.
        for (int j = 0; j <= i; j += 7) {
          const ast::CypherQuery* plan = served(cache, graph, false, text_of(t, j));
          if (plan != nullptr && plan != plans[t][j].plan.get()) ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  // The threads insert 4 * 300 = 1200 different keys, which has to reach the capacity for this to
  // hold. Concurrent insertions must neither overshoot it nor lose count.
  EXPECT_EQ(cache.size(), PlanCache::kCapacity);
}

TEST(PlanCache, ConsultOnlyWithoutParametersDisabledPassesOrCodecs) {
  // With nothing set the cache may be used; each of the three counts refuses it on its own once it
  // is above zero.
  EXPECT_TRUE(may_consult_plan_cache({}));
  EXPECT_FALSE(may_consult_plan_cache({.parameters = 1}));
  EXPECT_FALSE(may_consult_plan_cache({.disabled_passes = 1}));
  EXPECT_FALSE(may_consult_plan_cache({.value_codecs = 2}));
}

TEST(PlanCache, InsertOnlyCleanReads) {
  const std::vector<ast::Clause> read = testing::parsed_query("MATCH (n) RETURN n").clauses;
  // The clauses are the same read throughout the first four checks, so each refusal comes from the
  // one field that changed.
  EXPECT_TRUE(may_insert_plan({.consulted = true}, read));
  EXPECT_FALSE(may_insert_plan({.consulted = false}, read));
  EXPECT_FALSE(may_insert_plan({.consulted = true, .absent_or_strict_finding = true}, read));
  EXPECT_FALSE(may_insert_plan({.consulted = true, .parameters_after_rewrite = 1}, read));
  EXPECT_TRUE(may_insert_plan({.consulted = true}, testing::parsed_query("EXPLAIN MATCH (n) RETURN n").clauses))
      << "an EXPLAIN is cached like any read";

  struct Case {
    std::string text;
    bool writes;
  };
  // A write counts wherever it sits: in a FOREACH body, or in the second or third branch of a
  // UNION. Creating and dropping indexes or constraints counts as well, while SHOW does not.
  const std::vector<Case> cases = {
      {"CREATE (n:T)", true},
      {"MATCH (n) SET n.x = 1", true},
      {"MATCH (n) DELETE n", true},
      {"MATCH (n) REMOVE n.x", true},
      {"MERGE (n:T {id: 1})", true},
      {"FOREACH (x IN [1] | CREATE (:T))", true},
      {"MATCH (n) RETURN n UNION CREATE (m:T) RETURN m", true},
      {"MATCH (n) RETURN n UNION MATCH (m) RETURN m UNION CREATE (k:T) RETURN k", true},
      {"CALL { MATCH (m) RETURN m } RETURN m", false},
      {"MATCH (n) RETURN n UNION MATCH (m) RETURN m", false},
      {"CREATE INDEX FOR (n:T) ON (n.x)", true},
      {"DROP INDEX FOR (n:T) ON (n.x)", true},
      {"DROP INDEX some_index", true},
      {"CREATE CONSTRAINT FOR (n:T) REQUIRE n.id IS UNIQUE", true},
      {"SHOW INDEXES", false},
      {"SHOW CONSTRAINTS", false},
      {"CALL db.labels() YIELD label RETURN label", false},
      {"UNWIND [1] AS x RETURN x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(may_insert_plan({.consulted = true}, testing::parsed_query(c.text).clauses), !c.writes);
  }
  // The parser refuses writes inside CALL { }; a body may still hold one once built by hand.
  std::vector<ast::Clause> call = testing::parsed_query("CALL { MATCH (m) RETURN m } RETURN m").clauses;
  // The reference reaches into the call's own body, so the insertion below changes the clauses
  // that are checked.
  auto& body = std::get<ast::CallSubquery>(call.at(0).form).body->clauses;
  body.insert(body.begin(), testing::parsed_query("CREATE (m:T)").clauses.at(0));
  EXPECT_FALSE(may_insert_plan({.consulted = true}, call));
}

TEST(ClauseMutation, WritingProceduresInAnyCase) {
  struct Case {
    const char* procedure;
    bool writes;
  };
  // Letter case is ignored but the whole name must match: "table.upserts" is no write despite its
  // prefix, nor is "db.cdc.changes" despite sharing its namespace with two writing procedures.
  const std::vector<Case> cases = {
      {"table.upsert", true},  {"Table.Upsert", true},    {"TABLE.DELETE", true}, {"db.cdc.enable", true},
      {"db.CDC.Disable", true}, {"db.labels", false},     {"table.upserts", false}, {"db.cdc.changes", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procedure);
    EXPECT_EQ(executor::write::clause_is_mutation(ast::Clause{ast::CallClause{c.procedure, {}, {}}}), c.writes);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher
