/*
 * Checks the counting shortcuts for one-hop and two-hop patterns against engine_count, which gives
 * the expected number for the same pattern and anchor. Most tests build a graph spec, store it,
 * make an executor over the stored graph and turn pattern text into elements with count_pattern;
 * the agreement tests then try each node of the spec as the anchor, the variable a. One-hop
 * counting goes through a plan that either the storage's own counts or a walk can answer, while
 * two-hop counting takes the elements and the anchor directly. The two entry points turn a pattern
 * down differently: one-hop succeeds with an empty optional, two-hop returns an error. Other tests
 * pin self-loops, relationships used twice, pushed-down filters and the deadline by hand-made
 * graphs or fixed texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "count_graph_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_count.hpp"
#include "ombrel/graph/languages/cypher/planner/planned_query.hpp"

namespace ombrel::graph::languages::cypher::executor::testing {
namespace {

// One pattern for the one-hop comparison. The bound node is looked up by the name a, so the
// pattern must contain that variable, at whichever end.
struct OneHopCase {
  const char* pattern;
  const char* distinct_of;  // the peer variable when counting distinct peers, else null
};

// The cases vary direction, missing and alternative types, labels joined by : and by |, and a
// property on the peer. The last row of three writes the anchor at the right-hand end, where an
// arrow drawn towards a is an incoming relationship for the walk although the text reads left to
// right.
const OneHopCase kOneHopCases[] = {
    {"(a)-[:R]->(b)", nullptr},     {"(a)<-[:R]-(b)", nullptr},     {"(a)-[:R]-(b)", nullptr},
    {"(a)-[]-(b)", nullptr},        {"(a)-[:R|S]->(b:B)", nullptr}, {"(a)-[:S]-(b:C)", nullptr},
    {"(a)-[]->(b:L)", nullptr},     {"(a)-[:R]-(b:A:L)", nullptr},  {"(a)<-[]-(b:A|C)", nullptr},
    {"(a)-[:R]-(b)", "b"},          {"(a)-[]->(b:B)", "b"},         {"(a)-[:R|S]-(b {w: 1})", nullptr},
    {"(b)-[:R]->(a)", nullptr},     {"(b:B)-[]-(a)", nullptr},      {"(b)<-[:S]-(a)", "b"},
};

// Compares up to three answers with the engine's for each storage, pattern and anchor: the walk
// over the plan, the storage's counts where they apply, and the executor's entry point, which has
// to agree whichever of them it uses.
TEST(PatternCount, OneHopRoadsAgreeWithTheEngine) {
  const CountGraphSpec spec = random_count_graph(7, 24, 90);
  for (const StoredAs storage : kCountStorages) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored = stored_count_graph(storage, spec);
    const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
    for (const OneHopCase& c : kOneHopCases) {
      SCOPED_TRACE(c.pattern);
      const auto elements = count_pattern(c.pattern);
      const bool distinct = c.distinct_of != nullptr;
      for (std::uint32_t node = 0; node < spec.nodes.size(); ++node) {
        SCOPED_TRACE(node);
        const std::vector<std::pair<std::string, std::uint32_t>> bound = {{"a", node}};
        const auto plan = match_clause::plan_one_hop_count(bound, elements, distinct);
        ASSERT_TRUE(plan.has_value());
        // The engine needs the name of the variable whose distinct values are counted; the plan
        // takes only a flag, since a one-hop pattern with one end bound leaves a single peer.
        const std::uint64_t expected =
            engine_count(executor, elements, "a", node,
                         distinct ? std::optional<std::string>(c.distinct_of) : std::nullopt);
        const auto walked = match_clause::count_incident_by_walk(executor, *plan);
        ASSERT_TRUE(walked.has_value()) << walked.error();
        EXPECT_EQ(*walked, expected);
        // The storage's counts cannot test such things as the peer's properties, so they are
        // compared only for plans they accept; the walk above is compared for every plan.
        if (match_clause::storage_counts_serve(stored.graph(), *plan)) {
          const auto counted = match_clause::count_unfiltered_incident_relationships(executor, *plan);
          ASSERT_TRUE(counted.has_value()) << counted.error();
          EXPECT_EQ(*counted, expected);
        }
        const auto answered = executor.count_simple_pattern_from_bound(bound, elements, distinct);
        ASSERT_TRUE(answered.has_value()) << answered.error();
        // An empty optional would mean the pattern was declined. It becomes the largest 64-bit
        // value, which no count on this small graph reaches, so declining fails the comparison.
        EXPECT_EQ(answered->value_or(~0ull), expected);
      }
    }
  }
}

TEST(PatternCount, StorageCountsServeOnlyTypeAndPrimaryLabelTests) {
  CountGraphSpec spec = random_count_graph(3, 8, 10);
  spec.labelled = {1};
  StoredGraph stored = stored_count_graph(StoredAs::OwnMap, spec);
  const std::vector<std::pair<std::string, std::uint32_t>> bound = {{"a", 0}};
  struct Case {
    const char* pattern;
    bool distinct;
    bool served;
  };
  // A choice of relationship types with one label on the peer is served. Distinct peers, the label
  // L, two labels together, a choice of labels and a property test each need a look at the peer
  // itself, so the plan must go to the walk.
  const Case cases[] = {
      {"(a)-[:R|S]-(b:B)", false, true}, {"(a)-[]->(b)", true, false},  {"(a)-[]->(b:L)", false, false},
      {"(a)-[]->(b:A:B)", false, false}, {"(a)-[]->(b:A|B)", false, false}, {"(a)-[]->(b {w: 1})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto elements = count_pattern(c.pattern);
    const auto plan = match_clause::plan_one_hop_count(bound, elements, c.distinct);
    // A plan exists even for the patterns the storage cannot count: planning accepts the shape,
    // and whether the storage can answer it is a separate question.
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(match_clause::storage_counts_serve(stored.graph(), *plan), c.served);
  }
}

TEST(PatternCount, ShapesOutsideOneBoundHopAreNotServed) {
  const CountGraphSpec spec = random_count_graph(3, 8, 10);
  StoredGraph stored = stored_count_graph(StoredAs::OwnMap, spec);
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
  struct Case {
    const char* pattern;
    std::vector<std::pair<std::string, std::uint32_t>> bound;
  };
  const Case cases[] = {
      {"(a)-[:R]->(b)", {{"a", 0}, {"b", 1}}},  // both ends bound
      {"(a)-[:R]->(b)", {{"x", 0}}},            // neither
      {"(a)-[:R]->(a)", {{"a", 0}}},            // one variable at both ends
      {"(a)-[:R*1..2]->(b)", {{"a", 0}}},       // a hop range
      {"(a)-[:R {w: 1}]->(b)", {{"a", 0}}},     // relationship properties
      {"(a)-[:R]->(b)-[:R]->(c)", {{"a", 0}}},  // two hops
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto answered = executor.count_simple_pattern_from_bound(c.bound, count_pattern(c.pattern), false);
    // Declining is not a failure: the call must succeed and hold no count, so a caller can tell
    // this from an error such as a timeout.
    ASSERT_TRUE(answered.has_value()) << answered.error();
    EXPECT_FALSE(answered->has_value());
  }
}

// Node 0 has a loop, one relationship out to node 1 and one in from it. Adding outgoing (2) and
// incoming (2) would give 4 by meeting the loop from both sides; the right count is 3. The
// distinct peers are nodes 0 and 1, hence 2.
TEST(PatternCount, EitherWayCountsASelfLoopOnceOnBothRoads) {
  const CountGraphSpec spec{{{"A", Value::int64(0), Value::null(), {}}, {"B", Value::int64(1), Value::null(), {}}},
                            {{0, 0, "R", {}}, {0, 1, "R", {}}, {1, 0, "R", {}}},
                            {}};
  for (const StoredAs storage : kCountStorages) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored = stored_count_graph(storage, spec);
    const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
    const std::vector<std::pair<std::string, std::uint32_t>> bound = {{"a", 0}};
    const auto elements = count_pattern("(a)-[:R]-(b)");
    const auto plan = match_clause::plan_one_hop_count(bound, elements, false);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(match_clause::count_unfiltered_incident_relationships(executor, *plan).value_or(0), 3u);
    EXPECT_EQ(match_clause::count_incident_by_walk(executor, *plan).value_or(0), 3u);
    const auto distinct = match_clause::plan_one_hop_count(bound, elements, true);
    EXPECT_EQ(match_clause::count_incident_by_walk(executor, *distinct).value_or(0), 2u);
  }
}

TEST(PatternCount, TwoHopCountsAgreeWithTheEngine) {
  const char* patterns[] = {
      "(a)-[:R]->(m)-[:S]->(x)",   "(a)-[:R]->(m)<-[:R]-(x)", "(a)-[:R]-(m)<-[:R]-(x:B)", "(a)-[]-(m)-[]-(x)",
      "(a)<-[:R|S]-(m:L)-[:R]->(x)", "(x)-[:S]->(m:A)-[]-(a)", "(x:C|B)<-[]-(m)<-[:R]-(a)",
  };
  const CountGraphSpec spec = random_count_graph(11, 20, 70);
  for (const StoredAs storage : kCountStorages) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored = stored_count_graph(storage, spec);
    const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
    for (const char* text : patterns) {
      SCOPED_TRACE(text);
      const auto elements = count_pattern(text);
      // The two-hop call gets the anchor as a node number without a variable name, so it must be
      // told which end of the pattern that node stands for. With (x)-[:S]->(m:A)-[]-(a) the last
      // element is a, and the hops are followed from right to left.
      const bool anchor_last = std::get<core::pattern_matching::NodePattern>(elements.back()).variable == "a";
      for (std::uint32_t node = 0; node < spec.nodes.size(); ++node) {
        const auto counted = executor.count_two_hop_from_anchor(elements, node, anchor_last);
        ASSERT_TRUE(counted.has_value()) << counted.error();
        EXPECT_EQ(static_cast<std::uint64_t>(*counted), engine_count(executor, elements, "a", node)) << node;
      }
    }
  }
}

// The pattern of `MATCH <pattern> WHERE <where> RETURN a` with the WHERE's relationship tests
// pushed into it as relationship filters.
std::vector<core::pattern_matching::PatternElement> filtered_pattern(const std::string& pattern,
                                                                     const std::string& where) {
  // Only the pass that moves relationship tests into the pattern runs, so other rewrites cannot
  // change the elements the tests count.
  const ast::CypherQuery query = cypher::testing::planned_with_only(
      "MATCH " + pattern + " WHERE " + where + " RETURN a", {"extract_pushable_rel_predicates"});
  const auto& match = std::get<ast::MatchClause>(query.clauses.front().form);
  // Without this check a test that stayed in the WHERE would go unnoticed: both sides would count
  // the unfiltered pattern and agree. It is an EXPECT because an ASSERT cannot be used in a
  // function that returns a value.
  EXPECT_TRUE(std::ranges::any_of(match.patterns[0].elements, [](const auto& element) {
    const auto* edge = std::get_if<core::pattern_matching::EdgePattern>(&element);
    return edge != nullptr && edge->edge_filter.has_value();
  })) << pattern;
  // The elements are returned by value, since match refers into the local query, which ends with
  // this call.
  return match.patterns[0].elements;
}

TEST(PatternCount, RelationshipFiltersAreTestedFromEitherEnd) {
  struct Case {
    const char* pattern;
    const char* where;
  };
  // The filters are tried with the anchor written first and last, and with a separate filter on
  // each of two hops, so a filter applied to the wrong hop changes the count.
  const Case cases[] = {
      {"(a)-[r:R]->(b)", "r.w > 0"},
      {"(b)-[r]-(a)", "r.w = 1"},
      {"(a)-[r:R]->(m)-[s]-(x)", "r.w > 0 AND s.w < 2"},
      {"(x)<-[s:S]-(m)<-[r]-(a)", "r.w = 2 AND s.w <> 1"},
  };
  const CountGraphSpec spec = random_count_graph(13, 18, 70);
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Disk}) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored = stored_count_graph(storage, spec);
    const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.pattern);
      const auto elements = filtered_pattern(c.pattern, c.where);
      const bool anchor_last = std::get<core::pattern_matching::NodePattern>(elements.back()).variable == "a";
      for (std::uint32_t node = 0; node < spec.nodes.size(); ++node) {
        const std::uint64_t expected = engine_count(executor, elements, "a", node);
        // Nodes and relationships alternate in the elements: three for one hop, five for two. The
        // length therefore decides which entry point counts the case.
        if (elements.size() == 5) {
          // An error turns into -1, which cannot equal a real count.
          EXPECT_EQ(executor.count_two_hop_from_anchor(elements, node, anchor_last).value_or(-1),
                    static_cast<std::int64_t>(expected)) << node;
        } else {
          const std::vector<std::pair<std::string, std::uint32_t>> bound = {{"a", node}};
          const auto counted = executor.count_simple_pattern_from_bound(bound, elements, false);
          ASSERT_TRUE(counted.has_value()) << counted.error();
          EXPECT_EQ(counted->value_or(~0ull), expected) << node;
        }
      }
    }
  }
}

// The only relationship runs from node 0 to node 1. Going out along it and back along it would
// make x node 0 and count 1, but a match may not use one relationship twice, so the answer is 0.
// An error reads as -1 and does not pass for that 0.
TEST(PatternCount, TwoHopsNeverShareARelationship) {
  const CountGraphSpec spec{{{"A", Value::int64(0), Value::null(), {}}, {"B", Value::int64(1), Value::null(), {}}},
                            {{0, 1, "R", {}}},
                            {}};
  StoredGraph stored = stored_count_graph(StoredAs::OwnMap, spec);
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
  EXPECT_EQ(executor.count_two_hop_from_anchor(count_pattern("(a)-[:R]->(m)<-[:R]-(x)"), 0, false).value_or(-1), 0);
}

TEST(PatternCount, TwoHopRefusesWhatItCannotTest) {
  const CountGraphSpec spec = random_count_graph(3, 8, 10);
  StoredGraph stored = stored_count_graph(StoredAs::OwnMap, spec);
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
  // In order: a hop range, a property on a relationship, a property on the middle node, one
  // variable at both ends, and a single hop. Each must give the error text rather than a number
  // that ignores the part left untested.
  for (const char* text : {"(a)-[:R*1..2]->(m)-[:S]->(x)", "(a)-[:R {w: 1}]->(m)-[:S]->(x)",
                           "(a)-[:R]->(m {w: 1})-[:S]->(x)", "(a)-[:R]->(m)-[:S]->(a)", "(a)-[:R]->(m)"}) {
    SCOPED_TRACE(text);
    const auto counted = executor.count_two_hop_from_anchor(count_pattern(text), 0, false);
    ASSERT_FALSE(counted.has_value());
    EXPECT_EQ(counted.error(), "FusedMatchReturnAggregate: unsupported two-hop pattern");
  }
}

TEST(PatternCount, AWalkPastTheDeadlineStopsWithTheTimeoutText) {
  const CountGraphSpec spec = random_count_graph(5, 6, 20);
  StoredGraph stored = stored_count_graph(StoredAs::OwnMap, spec);
  // The deadline has already passed when the executor is made, so the outcome does not depend on
  // how fast the walk runs.
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, past);
  // The source of an edge has at least one relationship, so there is something to walk from this
  // anchor.
  const std::uint32_t anchor = spec.edges.front().source;
  const std::vector<std::pair<std::string, std::uint32_t>> bound = {{"a", anchor}};
  // Counting distinct peers keeps this pattern away from the storage's counts, which do not serve
  // it, so the walk has to meet the deadline.
  const auto walked = executor.count_simple_pattern_from_bound(bound, count_pattern("(a)-[]-(b)"), true);
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error(), kQueryTimeoutMessage);
  const auto hopped = executor.count_two_hop_from_anchor(count_pattern("(a)-[]-(m)-[]-(x)"), anchor, false);
  ASSERT_FALSE(hopped.has_value());
  EXPECT_EQ(hopped.error(), kQueryTimeoutMessage);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::testing
