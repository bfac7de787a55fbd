/*
 * Checks planner passes that change the order in which a query is matched: whole MATCH clauses,
 * comma-separated patterns, the start of a cycle and the end a path is walked from. Table rows go
 * to expect_orders, which plans the written query and a hand-written expected one and compares the
 * debug strings of their clause lists. The graphs carry statistics, not data: typed_graph fills
 * node counts per type, and install_counts puts relationship counts into a cache of the graph.
 * Those statistics have to be in place before the planning call, because the passes consult them
 * while they choose an order.
 */
#include "ombrel/graph/languages/cypher/planner/join_order.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/languages/cypher/planner/planned_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

namespace pm = core::pattern_matching;

// Both query strings are parsed, so a rewrite is stated as ordinary Cypher, not as a tree. The
// name only labels failures.
struct OrderCase {
  const char* name;
  std::string text;
  std::string expected;  // "" when the clause list stays as written
};

// Runs `passes` on every case over `graph` and compares the clause list with the expected
// query's as parsed, or as planned by `baseline` alone when the case keeps the query.
void expect_orders(const std::vector<std::string_view>& passes, const std::vector<OrderCase>& cases,
                   const dir_graph::DirGraph& graph, std::initializer_list<std::string_view> baseline = {}) {
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ast::CypherQuery query = testing::parsed_query(c.text);
    // Everything outside the baseline starts out disabled, and the loop then takes the tested
    // passes off that list. What runs is the baseline plus `passes`, so no other rewrite can blur
    // the comparison.
    DisabledPasses disabled = testing::all_passes_but(baseline);
    for (std::string_view pass : passes) disabled.erase(std::string(pass));
    optimize_with_disabled(query, graph, {}, disabled);
    const std::string& expected = c.expected.empty() ? c.text : c.expected;
    // The expected text goes through the baseline too, so whatever the baseline rewrites shows up
    // on both sides and only the effect of `passes` can make them differ.
    EXPECT_EQ(ast::debug_string(query.clauses),
              ast::debug_string(testing::planned_with_only(expected, baseline, {}, graph).clauses));
  }
}

// `nodes` placeholder positions per type: enough for estimates, which read only the type index.
dir_graph::DirGraph typed_graph(std::vector<std::pair<std::string, std::uint32_t>> nodes) {
  dir_graph::DirGraph graph;
  // Runs on across types so that no position belongs to two of them: {"T", 100}, {"U", 24} gives T
  // positions 0 to 99 and U positions 100 to 123.
  std::uint32_t next = 0;
  for (const auto& [type, count] : nodes) {
    for (std::uint32_t i = 0; i < count; ++i) graph.type_indices.push_to_type(type, next++);
  }
  return graph;
}

// Takes a const graph because the counts go into a cache, not into the graph's data; tests can
// therefore declare their graph const and still give it statistics.
void install_counts(const dir_graph::DirGraph& graph, dir_graph::EdgeTypeCounts counts) {
  dir_graph::install_edge_type_counts(graph, std::make_shared<const dir_graph::EdgeTypeCounts>(std::move(counts)));
}

// Goes through three levels of statistics: none, where an id anchor alone decides; counts per
// relationship type, which rank anchored clauses among themselves; and counts per (source type,
// relationship, target type), which take precedence over the plain type counts.
TEST(MatchReorder, Table) {
  const dir_graph::DirGraph uncounted;
  expect_orders({"reorder_match_clauses"},
                {
                    {"clauses sharing no variable", "MATCH (a) MATCH (b) RETURN a, b", ""},
                    {"the id-anchored clause moves first", "MATCH (x)-[:R]->(y) MATCH (p {id: 1})-[:S]->(x) RETURN x",
                     "MATCH (p {id: 1})-[:S]->(x) MATCH (x)-[:R]->(y) RETURN x"},
                    {"an anchor at the far end counts", "MATCH (x)-[:R]->(y) MATCH (x)<-[:S]-(p {id: $p}) RETURN x",
                     "MATCH (x)<-[:S]-(p {id: $p}) MATCH (x)-[:R]->(y) RETURN x"},
                    {"an OPTIONAL MATCH between them forms no run",
                     "MATCH (x)-[:R]->(y) OPTIONAL MATCH (x)-->(z) MATCH (p {id: 1})-[:S]->(x) RETURN x", ""},
                    {"a path assignment makes a clause no plain MATCH",
                     "MATCH (x)-[:R]->(y) MATCH q = (p {id: 1})-[:S]->(x) RETURN q", ""},
                    {"two anchored clauses keep their order",
                     "MATCH (x)-[:R]->(y) MATCH (p {id: 1})-[:S]->(x) MATCH (q {id: 2})-[:T]->(x) RETURN x",
                     "MATCH (p {id: 1})-[:S]->(x) MATCH (q {id: 2})-[:T]->(x) MATCH (x)-[:R]->(y) RETURN x"},
                    {"a variable shared by only two of three clauses",
                     "MATCH (x)-[:R]->(y) MATCH (p {id: 1})-[:S]->(x) MATCH (z) RETURN x", ""},
                },
                uncounted);

  const dir_graph::DirGraph counted;
  // R is ten times as frequent as S or T, which tie. The rows below rest on these numbers: R
  // against S swaps (100 > 10), T against S stays (10 = 10), and S|T sums to 20, still below 100.
  // U is left out on purpose, so its clause has no cost to compare.
  install_counts(counted, {{"R", 100}, {"S", 10}, {"T", 10}});
  const std::string two_anchored = "MATCH (a:A {id: 1})-[:R]->(x:X) MATCH (b:B {id: 2})-[:S]->(x:X) RETURN x";
  const std::string swapped = "MATCH (b:B {id: 2})-[:S]->(x:X) MATCH (a:A {id: 1})-[:R]->(x:X) RETURN x";
  expect_orders({"reorder_match_clauses"},
                {
                    {"the cheaper relationship first", two_anchored, swapped},
                    {"equal costs keep the written order",
                     "MATCH (a:A {id: 1})-[:T]->(x:X) MATCH (b:B {id: 2})-[:S]->(x:X) RETURN x", ""},
                    {"alternative types add up",
                     "MATCH (a {id: 1})-[:S|T]->(x) MATCH (b {id: 2})-[:R]->(x) RETURN x", ""},
                    {"an unanchored clause has no cost: anchoring decides",
                     "MATCH (x)-[:R]->(y) MATCH (p {id: 1})-[:S]->(x) RETURN x",
                     "MATCH (p {id: 1})-[:S]->(x) MATCH (x)-[:R]->(y) RETURN x"},
                    {"a type without a count leaves two anchored clauses",
                     "MATCH (a {id: 1})-[:R]->(x) MATCH (b {id: 2})-[:U]->(x) RETURN x", ""},
                },
                counted);

  const dir_graph::DirGraph with_triples;
  install_counts(with_triples, {{"R", 100}, {"S", 10}});
  // For the labels used here R costs 5, while S costs 4 + 2 = 6 because the rows of both
  // directions are added. R therefore wins although the type counts say 100 against 10, and it
  // would lose if only the row with 4 were counted. Label Y has no row, so those clauses are
  // ranked by 100 and 10 again.
  dir_graph::install_type_connectivity(with_triples, {{"A", "R", "X", 5}, {"B", "S", "X", 4}, {"X", "S", "B", 2}});
  expect_orders({"reorder_match_clauses"},
                {
                    {"the triple table decides over the type counts", swapped, two_anchored},
                    {"both directions of a triple count", two_anchored, ""},
                    {"a missing row falls back to the type count",
                     "MATCH (a:A {id: 1})-[:R]->(x:Y) MATCH (b:B {id: 2})-[:S]->(x:Y) RETURN x",
                     "MATCH (b:B {id: 2})-[:S]->(x:Y) MATCH (a:A {id: 1})-[:R]->(x:Y) RETURN x"},
                },
                with_triples);
}

// The pushdown gives b's pattern a test reading a.k; run before a's clause, that test would
// find a unbound and match nothing.
TEST(MatchReorder, ClauseReadingAnotherClausesVariableStays) {
  // In both rows the second clause has the id anchor that would normally move it to the front, and
  // reading a.k is what holds it back. The first row needs the pushdown as baseline, since it is
  // what moves the WHERE test into the pattern; the second has the reference there from the start.
  expect_orders({"reorder_match_clauses"},
                {{"a pushed correlation",
                  "MATCH (a)-[:R]->(x) MATCH (b {id: 1})-[:S]->(x) WHERE b.k = a.k RETURN b", ""},
                 {"a written correlation", "MATCH (a)-[:R]->(x) MATCH (b {id: 1, k: a.k})-[:S]->(x) RETURN b", ""}},
                dir_graph::DirGraph(), {"push_where_into_match.1"});
}

TEST(MatchReorder, TwoClausesAreNeverTouched) {
  ast::CypherQuery query = testing::parsed_query("MATCH (x)-[:R]->(y) MATCH (p {id: 1})-[:S]->(x) RETURN x");
  // Dropping RETURN leaves a list of exactly two clauses. With RETURN kept, the same pair is
  // swapped in the table above, so the length of the list is what stops the pass here.
  query.clauses.pop_back();
  const std::string before = ast::debug_string(query.clauses);
  optimize_with_disabled(query, dir_graph::DirGraph(), {}, testing::all_passes_but({"reorder_match_clauses"}));
  EXPECT_EQ(ast::debug_string(query.clauses), before);
}

// Planning has to make do with the statistics it finds. The graph starts without either cache, and
// running the passes that consult them must not create one as a side effect.
TEST(MatchReorder, StatisticsAreReadNotBuilt) {
  const dir_graph::DirGraph graph;
  testing::planned_with_only("MATCH (x)-[:R]->(y) MATCH (p {id: 1})-[:S]->(x) MATCH (a)-[:T]->(b) RETURN x",
                             {"reorder_match_clauses", "reorder_cyclic_pattern_edges"}, {}, graph);
  EXPECT_FALSE(dir_graph::has_edge_type_counts_cache(graph));
  EXPECT_FALSE(dir_graph::has_type_connectivity_cache(graph));
}

TEST(CycleRotation, Table) {
  // The threshold is strict. 100 nodes of T against 25 of U is exactly four times and keeps the
  // written start; the later graphs use 24, where 4 * 24 = 96 is below 100 and the cycle is
  // rotated to start at b.
  const std::vector<OrderCase> stays = {
      {"four times is not enough", "MATCH (a:T)-[:R]->(b:U)-[:S]->(a) RETURN a", ""},
  };
  expect_orders({"reorder_cyclic_pattern_edges"}, stays, typed_graph({{"T", 100}, {"U", 25}}));

  const std::string cycle = "MATCH (a:T)-[:R]->(b:U)-[:S]->(a) RETURN a";
  // Both rotations start at b and close on b, with its label repeated on the closing node.
  // Forwards leaves b over S, the relationship written after it; backwards leaves over R, the one
  // that enters b as written, so its arrows are flipped.
  const std::string forwards = "MATCH (b:U)-[:S]->(a:T)-[:R]->(b:U) RETURN a";
  const std::string backwards = "MATCH (b:U)<-[:R]-(a:T)<-[:S]-(b:U) RETURN a";
  const dir_graph::DirGraph uncounted = typed_graph({{"T", 100}, {"U", 24}});
  expect_orders({"reorder_cyclic_pattern_edges"},
                {
                    {"without counts the walk goes forwards", cycle, forwards},
                    {"a named relationship", "MATCH (a:T)-[r:R]->(b:U)-[:S]->(a) RETURN a", ""},
                    {"an untyped relationship", "MATCH (a:T)-->(b:U)-[:S]->(a) RETURN a", ""},
                    {"a relationship with properties", "MATCH (a:T)-[:R {w: 1}]->(b:U)-[:S]->(a) RETURN a", ""},
                    {"a variable-length relationship", "MATCH (a:T)-[:R*1..2]->(b:U)-[:S]->(a) RETURN a", ""},
                    {"a repeated node variable", "MATCH (a:T)-[:R]->(b:U)-[:S]->(b)-[:S]->(a) RETURN a", ""},
                    {"one relationship", "MATCH (a:T)-[:R]->(a) RETURN a", ""},
                    {"an open path", "MATCH (a:T)-[:R]->(b:U)-[:S]->(c) RETURN a", ""},
                    {"a labelled closing node", "MATCH (a)-[:R]->(b:U)-[:S]->(a:T) RETURN a", ""},
                    {"a closing node with properties", "MATCH (a:T)-[:R]->(b:U)-[:S]->(a {x: 1}) RETURN a", ""},
                    {"OPTIONAL MATCH", "OPTIONAL MATCH (a:T)-[:R]->(b:U)-[:S]->(a) RETURN a", ""},
                    {"a path variable", "MATCH p = (a:T)-[:R]->(b:U)-[:S]->(a) RETURN p", ""},
                    {"three nodes", "MATCH (a:T)-[:R]->(c:T)-[:Q]->(b:U)-[:S]->(a) RETURN a",
                     "MATCH (b:U)-[:S]->(a:T)-[:R]->(c:T)-[:Q]->(b:U) RETURN a"},
                },
                uncounted);

  const dir_graph::DirGraph rarer_s = typed_graph({{"T", 100}, {"U", 24}});
  // A tie, 50 against 50, so the walk keeps the written direction.
  install_counts(rarer_s, {{"R", 50}, {"S", 50}});
  expect_orders({"reorder_cyclic_pattern_edges"}, {{"equal counts go forwards", cycle, forwards}}, rarer_s);
  const dir_graph::DirGraph rarer_r = typed_graph({{"T", 100}, {"U", 24}});
  // One relationship fewer is enough: 49 for R is below 50 for S, so the walk leaves b over R,
  // against its arrow. Unlike the choice of start node, the direction needs no margin.
  install_counts(rarer_r, {{"R", 49}, {"S", 50}});
  expect_orders({"reorder_cyclic_pattern_edges"}, {{"a rarer entering type goes backwards", cycle, backwards}},
                rarer_r);
  const dir_graph::DirGraph missing_s = typed_graph({{"T", 100}, {"U", 24}});
  // S has no entry and ranks as unbounded, not as zero. Even 1000 for R is then the smaller
  // number, so the walk goes backwards.
  install_counts(missing_s, {{"R", 1000}});
  expect_orders({"reorder_cyclic_pattern_edges"}, {{"a type the counts lack is unbounded", cycle, backwards}},
                missing_s);
}

TEST(PathStart, Table) {
  // Holds rows that reverse and rows that must stay; an empty expectation marks the latter.
  // Reversing flips every arrow along with the node order, while an undirected relationship stays
  // undirected.
  const std::vector<OrderCase> reversed = {
      {"the far end is much more selective", "MATCH (a:Big)-[:R]->(b {id: 5}) RETURN a",
       "MATCH (b {id: 5})<-[:R]-(a:Big) RETURN a"},
      {"every direction flips", "MATCH (a:Big)-[:R]-(c)<-[:S]-(b {id: 5}) RETURN a",
       "MATCH (b {id: 5})-[:S]->(c)-[:R]-(a:Big) RETURN a"},
      {"a bound variable estimates 1", "MATCH (b) MATCH (a:Big)-[:R]->(b) RETURN a",
       "MATCH (b) MATCH (b)<-[:R]-(a:Big) RETURN a"},
      {"an anonymous variable-length relationship", "MATCH (a:Big)-[:R*1..3]->(b {id: 5}) RETURN a",
       "MATCH (b {id: 5})<-[:R*1..3]-(a:Big) RETURN a"},
      {"a path assignment", "MATCH p = (a:Big)-[:R]->(b {id: 5}) RETURN p", ""},
      {"a single node", "MATCH (a:Big) RETURN a", ""},
      {"an unbound end", "MATCH (a:Big)-[:R]->(b) RETURN a", ""},
      // The relationship list of rs follows the walk: reversed, it would come back reversed.
      {"a named variable-length relationship", "MATCH (a:Big)-[rs:R*1..3]->(b {id: 5}) RETURN rs", ""},
  };
  // Six Big nodes against an estimate of 1 for the id or the bound variable is more than five
  // times, so the path is turned round. The next call repeats the first query with five nodes,
  // where 5 is not above 5 * 1 and nothing moves.
  expect_orders({"optimize_pattern_start_node"}, reversed, typed_graph({{"Big", 6}}));
  expect_orders({"optimize_pattern_start_node"},
                {{"five times is not enough", "MATCH (a:Big)-[:R]->(b {id: 5}) RETURN a", ""}},
                typed_graph({{"Big", 5}}));
}

// A peer test is read against the endpoint opposite its anchor in pattern order, so the
// reversed relationship must swap its anchor or startNode(r) = b would test a instead.
TEST(PathStart, ReversedFilterSwapsItsAnchor) {
  const ast::CypherQuery query =
      testing::planned_with_only("MATCH (a:Big)-[r:R]->(b {id: 5}) WHERE startNode(r) = b RETURN a",
                                 {"extract_pushable_rel_predicates", "optimize_pattern_start_node"}, {},
                                 typed_graph({{"Big", 6}}));
  // As written, a is the source side and b the peer. After the reversal b comes first, so the
  // anchor must be Target, which is a, to leave b as the opposite endpoint.
  EXPECT_EQ(testing::rendered_edge_filters(query),
            "r " + pm::debug_string(pm::RelEdgeFilter{pm::rel::StartNodeIsPeer{}, pm::AnchorSide::Target}));
  // Confirms that the path really was reversed, since the anchor is only right together with b as
  // the first element.
  const auto& match = std::get<ast::MatchClause>(query.clauses.front().form);
  EXPECT_EQ(std::get<pm::NodePattern>(match.patterns.front().elements.front()).variable, "b");
}

TEST(PatternOrder, Table) {
  // With six Big nodes, an id or a bound variable (estimate 1) goes ahead of a:Big. The sort has
  // to be stable: patterns with equal estimates, or with nothing to estimate by, stay as written.
  // A variable bound by an earlier OPTIONAL MATCH counts as bound, though the OPTIONAL MATCH
  // itself is not sorted.
  expect_orders({"reorder_match_patterns"},
                {
                    {"the selective pattern first", "MATCH (a:Big), (b {id: 5}) RETURN a, b",
                     "MATCH (b {id: 5}), (a:Big) RETURN a, b"},
                    {"equal keys keep their order", "MATCH (a {id: 1}), (b {id: 2}), (c:Big) RETURN a", ""},
                    {"unconstrained patterns keep their order", "MATCH (a), (b) RETURN a", ""},
                    {"a bound variable estimates 1", "MATCH (b) MATCH (a:Big), (b)-[:R]->(c) RETURN a",
                     "MATCH (b) MATCH (b)-[:R]->(c), (a:Big) RETURN a"},
                    {"OPTIONAL MATCH is never sorted", "OPTIONAL MATCH (a:Big), (b {id: 5}) RETURN a", ""},
                    {"OPTIONAL MATCH binds for later clauses",
                     "OPTIONAL MATCH (b) MATCH (a:Big), (b)-[:R]->(c) RETURN a",
                     "OPTIONAL MATCH (b) MATCH (b)-[:R]->(c), (a:Big) RETURN a"},
                    {"a path assignment", "MATCH p = (a:Big)-->(c), (b {id: 5}) RETURN p", ""},
                },
                typed_graph({{"Big", 6}}));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
