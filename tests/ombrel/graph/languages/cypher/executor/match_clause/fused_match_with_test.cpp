/*
 * Checks the fused counting of `MATCH ... WITH` groups by running one clause two ways and
 * comparing the rows. The fused clause is built by hand from parsed text, so no planner decides
 * here whether a query is fused. run_unfused_with feeds the same parts through the separate MATCH,
 * RETURN and WHERE steps and serves as the reference; with_lines turns both results into sorted
 * text. Later tests pin down which road was taken, through a walk counter and a threshold in
 * match_clause that outlive a test, and then the group order, the top k cut, the column names and
 * the refusals.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "count_graph_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/fused_match.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor::testing {
namespace {

using WithLines = std::vector<std::string>;

// The clause the planner makes of `MATCH ... [MATCH ...] WITH ...`, built by hand.
ast::FusedMatchWithAggregate with_clause_of(const std::string& text, bool distinct = false,
                                            std::optional<ast::AggregateTopK> top_k = {}) {
  ast::CypherQuery query = cypher::testing::parsed_query(text);
  ast::FusedMatchWithAggregate fused;
  // The text has to open with MATCH, as std::get throws on another kind of clause, and has to hold
  // at least one more clause, since clauses[1] is read next.
  fused.match_clause = std::get<ast::MatchClause>(query.clauses[0].form);
  // Index of the WITH: 1 after a single MATCH, 2 when a second MATCH comes first and is stored as
  // secondary_match.
  std::size_t next = 1;
  if (const auto* second = std::get_if<ast::MatchClause>(&query.clauses[1].form)) {
    fused.secondary_match = *second;
    next = 2;
  }
  fused.with_clause = std::get<ast::WithClause>(query.clauses[next].form);
  fused.top_k = top_k;
  // Taken from the caller and not read from the text, so a query with count(DISTINCT ...) must be
  // passed together with true.
  fused.distinct_count = distinct;
  return fused;
}

// Gives one line per row with the values in column order. A column the row has no value for prints
// as "-", which keeps it apart from a stored Null. The lines are sorted, so equal results compare
// equal whatever order the groups came out in; a test of row order has to look at the rows
// themselves.
WithLines with_lines(const ResultSet& set) {
  WithLines out;
  for (const ResultRow& row : set.rows) {
    std::string line;
    for (const std::string& column : set.columns) {
      const Value* value = row.projected.get(column);
      line += fmt::format("{}{}", line.empty() ? "" : " | ", value ? datatypes::debug_string(*value) : "-");
    }
    out.push_back(line);
  }
  std::ranges::sort(out);
  return out;
}

// The fused clause stands at the start of a query, so its input is a single row without bindings.
Outcome<ResultSet> run_fused_with(const CypherExecutor& executor, const ast::FusedMatchWithAggregate& clause) {
  return executor.execute_fused_match_with_aggregate(clause, ResultSet{{ResultRow{}}, {}, std::nullopt});
}

// The MATCH (or both), then the WITH as a RETURN, then its WHERE, run by the executor core.
Outcome<ResultSet> run_unfused_with(const CypherExecutor& executor, const ast::FusedMatchWithAggregate& clause) {
  auto matched = executor.execute_match(clause.match_clause, ResultSet{}, nullptr);
  // The second MATCH takes the rows of the first as input, which is what ties a variable used in
  // both patterns, such as `a` in the "two patterns" case, to the same node.
  if (matched && clause.secondary_match) matched = executor.execute_match(*clause.secondary_match, std::move(*matched), nullptr);
  if (!matched) return matched;
  ast::ReturnClause as_return;
  // A WITH groups and projects as a RETURN does, so its items can be run as one. top_k and
  // distinct_count are not used on this road: DISTINCT is already part of the parsed expression.
  as_return.items = clause.with_clause.items;
  auto grouped = executor.execute_return_retaining(as_return, std::move(*matched), {});
  if (!grouped || !clause.with_clause.where_clause) return grouped;
  // The predicate sees the grouped rows, so `WHERE n > 2` filters on the finished count and not on
  // single matches.
  return executor.execute_where(clause.with_clause.where_clause->predicate, std::move(*grouped));
}

// One query for the comparison; `distinct` must be true exactly when its count is a count(DISTINCT
// ...).
struct WithCase {
  const char* name;
  const char* query;
  bool distinct;
};

// The cases vary what could change the way of counting: a label on the peer or on the group,
// direction, self-loops, DISTINCT, a relationship type named NOPE, a WHERE after the grouping,
// several aggregates and a second pattern.
const WithCase kWithCases[] = {
    {"peer counts", "MATCH (p)-[:R]->(g) WITH g, count(p) AS n", false},
    {"peer counts, group first", "MATCH (g)<-[:S]-(p) WITH g, g.w AS w, count(*) AS n", false},
    {"labelled peer", "MATCH (p:A)-[:R]->(g) WITH g, count(p) AS n", false},
    {"labelled group", "MATCH (p)-[:R]->(g:B) WITH g, count(p) AS n", false},
    {"general, outgoing", "MATCH (g:A)-[:S]->(b) WITH g.w AS w, g, count(b) AS n", false},
    {"general, either way", "MATCH (g:B)-[r:R]-(b:C) WITH g, count(r) AS n", false},
    {"general, self-loops", "MATCH (a)-[r:R]->(a) WITH a, count(r) AS n", false},
    {"general, distinct", "MATCH (g:A)-[:R]->(b) WITH g, count(DISTINCT b) AS n", true},
    {"unknown type", "MATCH (p:A)-[:NOPE]->(g) WITH g, count(p) AS n", false},
    {"where on the count", "MATCH (p)-[:R]->(g) WITH g, count(p) AS n WHERE n > 2", false},
    {"two aggregates", "MATCH (g:C)<-[:S]-(p) WITH g, count(p) AS x, count(*) AS y", false},
    {"two patterns", "MATCH (x:A)-[:R]->(a) MATCH (a)-[r:S]->(c) WITH a, count(r) AS n", false},
};

TEST(FusedMatchWith, EveryRoadGivesTheRowsOfTheUnfusedClauses) {
  const CountGraphSpec spec = random_count_graph(5, 60, 240);
  for (const StoredAs storage : kCountStorages) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored = stored_count_graph(storage, spec);
    const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
    for (const WithCase& c : kWithCases) {
      SCOPED_TRACE(c.name);
      const auto clause = with_clause_of(c.query, c.distinct);
      const auto want = run_unfused_with(executor, clause);
      ASSERT_TRUE(want.has_value()) << want.error();
      const auto got = run_fused_with(executor, clause);
      ASSERT_TRUE(got.has_value()) << got.error();
      // Compared apart from the rows, because with_lines prints values without their column names
      // and two differently named results could give the same lines.
      EXPECT_EQ(got->columns, want->columns);
      EXPECT_EQ(with_lines(*got), with_lines(*want));
    }
  }
}

// Equal rows alone would not show which road produced them, so the test also watches the counter
// of labelled peer walks. It runs the same clause with the default threshold and with a threshold
// of 1, and expects one walk and the same rows both times.
TEST(FusedMatchWith, TheDiskWalkServesLabelledPeersOnBothSidesOfTheLinearSwitch) {
  const CountGraphSpec spec = random_count_graph(9, 80, 400);
  StoredGraph stored = stored_count_graph(StoredAs::Disk, spec);
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
  const auto clause = with_clause_of("MATCH (p:B)-[:S]->(g) WITH g, count(p) AS n");
  const auto want = run_unfused_with(executor, clause);
  ASSERT_TRUE(want.has_value()) << want.error();
  for (const std::uint64_t edges : {match_clause::kLinearWalkEdges, std::uint64_t{1}}) {
    SCOPED_TRACE(edges);
    match_clause::set_linear_walk_edges(edges);
    const std::uint64_t walks = match_clause::labelled_peer_walks();
    const auto got = run_fused_with(executor, clause);
    // The threshold is shared state outside the executor. It is put back before the first ASSERT,
    // which would leave the test on failure and let the value 1 reach later tests.
    match_clause::set_linear_walk_edges(match_clause::kLinearWalkEdges);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(match_clause::labelled_peer_walks(), walks + 1);
    EXPECT_EQ(with_lines(*got), with_lines(*want));
  }
  // With a relationship type the graph does not know, the answer is empty without a walk: the
  // counter stays where it was, yet the columns g and n are still named.
  const std::uint64_t walks = match_clause::labelled_peer_walks();
  const auto unknown = run_fused_with(executor, with_clause_of("MATCH (p:B)-[:NOPE]->(g) WITH g, count(p) AS n"));
  ASSERT_TRUE(unknown.has_value()) << unknown.error();
  EXPECT_TRUE(unknown->rows.empty());
  EXPECT_EQ(unknown->columns, (std::vector<std::string>{"g", "n"}));
  EXPECT_EQ(match_clause::labelled_peer_walks(), walks);
}

TEST(FusedMatchWith, ParallelCountingAgreesWithSequentialAtTheThreshold) {
  // The two sizes lie on either side of the node count at which parallel counting is meant to
  // start.
  for (const std::uint32_t nodes : {4095u, 4096u}) {
    SCOPED_TRACE(nodes);
    CountGraphSpec spec = random_count_graph(nodes, nodes, nodes * 2);
    // With a single type each node is a candidate for `g:A`, so the number of candidates equals
    // `nodes` and really meets the threshold.
    for (FixtureNode& node : spec.nodes) node.type = "A";
    StoredGraph stored = stored_count_graph(StoredAs::OwnMap, spec);
    auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
    const auto clause = with_clause_of("MATCH (g:A)-[:R]->(b:L) WITH g, count(b) AS n");
    const auto want = run_unfused_with(executor, clause);
    ASSERT_TRUE(want.has_value()) << want.error();
    const auto sequential = run_fused_with(executor, clause);
    executor.parallel = true;
    const auto parallel = run_fused_with(executor, clause);
    ASSERT_TRUE(sequential.has_value()) << sequential.error();
    ASSERT_TRUE(parallel.has_value()) << parallel.error();
    EXPECT_EQ(with_lines(*sequential), with_lines(*want));
    // Must hold before the loop, which indexes both row lists with one counter.
    ASSERT_EQ(parallel->rows.size(), sequential->rows.size());
    for (std::size_t i = 0; i < parallel->rows.size(); ++i) {
      // Compared position by position, since the sort in with_lines would hide groups that came
      // out in another order.
      EXPECT_EQ(*parallel->rows[i].nodes.get("g"), *sequential->rows[i].nodes.get("g")) << "candidate order at " << i;
    }
  }
}

// Group nodes 0, 1 and 2 with 5, 1 and 7 incoming R relationships from node 3.
CountGraphSpec five_one_seven() {
  CountGraphSpec spec;
  for (std::uint32_t i = 0; i < 4; ++i) spec.nodes.push_back({"A", Value::int64(i), Value::string(fmt::format("n{}", i)), {}});
  const std::uint32_t counts[] = {5, 1, 7};
  for (std::uint32_t g = 0; g < 3; ++g) {
    // The relationships of a group all come from node 3, so the expected 5, 1 and 7 count
    // relationships; counting distinct peers would give 1 for each group.
    for (std::uint32_t k = 0; k < counts[g]; ++k) spec.edges.push_back({3, g, "R", {}});
  }
  return spec;
}

TEST(FusedMatchWith, TopKKeepsTheLargestCountsAndEveryAggregateGetsTheCount) {
  StoredGraph stored = stored_count_graph(StoredAs::OwnMap, five_one_seven());
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
  // A cut to 2 groups, where `true` keeps the largest counts: of 5, 1 and 7 the group n1 falls
  // out. Node 3 is an A too but has no incoming R, so it forms no group.
  const auto clause = with_clause_of("MATCH (g:A)<-[:R]-(p) WITH g.title AS t, count(p) AS x, count(*) AS y", false,
                                     ast::AggregateTopK{2, true});
  const auto got = run_fused_with(executor, clause);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(with_lines(*got), (WithLines{"String(\"n0\") | Int64(5) | Int64(5)", "String(\"n2\") | Int64(7) | Int64(7)"}));
}

TEST(FusedMatchWith, UnaliasedItemsAreNamedByTheirCypherText) {
  StoredGraph stored = stored_count_graph(StoredAs::OwnMap, five_one_seven());
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
  auto with = run_fused_with(executor, with_clause_of("MATCH (a)<-[:R]-(b) WITH a, count(b) AS n"));
  ASSERT_TRUE(with.has_value()) << with.error();
  EXPECT_EQ(with->columns, (std::vector<std::string>{"a", "n"}));
  const ast::CypherQuery star = cypher::testing::parsed_query("RETURN *");
  // RETURN * takes its columns from what the WITH left in scope, so this shows that a and n are
  // passed on and that b is gone.
  auto returned = executor.execute_single_clause(star.clauses.front(), std::move(*with));
  ASSERT_TRUE(returned.has_value()) << returned.error();
  EXPECT_EQ(returned->columns, (std::vector<std::string>{"a", "n"}));
}

TEST(FusedMatchWith, ShapesItCannotCountAreRefused) {
  StoredGraph stored = stored_count_graph(StoredAs::OwnMap, five_one_seven());
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoCountParams, std::nullopt);
  // Each query parses and reaches the executor, which has to answer with an error: the first has
  // no relationship, the second has nothing to group by, and the third groups by a variable that
  // its pattern does not bind.
  const std::pair<const char*, const char*> cases[] = {
      {"MATCH (a) WITH a, count(a) AS n", "FusedMatchWithAggregate: expected node pattern"},
      {"MATCH (a)-[:R]->(b) WITH count(b) AS n", "FusedMatchWithAggregate: no group-by variable found"},
      {"MATCH (a)-[:R]->(b) WITH c, count(b) AS n", "FusedMatchWithAggregate: group variable not in pattern"},
  };
  for (const auto& [query, message] : cases) {
    SCOPED_TRACE(query);
    const auto got = run_fused_with(executor, with_clause_of(query));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), message);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::testing
