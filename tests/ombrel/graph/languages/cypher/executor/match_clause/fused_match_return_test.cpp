/*
 * Runs fused MATCH and RETURN count clauses on small stored graphs and checks them against the
 * same MATCH and RETURN executed one after the other, or against rows written out by hand.
 * fused_clause parses the text and puts the clause together without the planner, so a test can
 * choose the cut, the trim and the distinct flag itself. The catalogue graph serves the broad
 * comparison and the failures, while GroupGraph sets exact counts per group for ties, thresholds
 * and filters. Results are compared as text lines, sorted wherever the order of rows is not itself
 * under test.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../stored_nodes_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher::executor::testing {
namespace {

const QueryParams kNoFusedParams;
using Lines = std::vector<std::string>;

// The clause the planner makes of `MATCH ... RETURN ...`, built by hand: the MATCH and the
// RETURN of `text`, and the folded ORDER BY count LIMIT k or the candidate trim.
ast::FusedMatchReturnAggregate fused_clause(const std::string& text, std::optional<ast::CountTriple> top_k = {},
                                            std::optional<ast::CountTriple> emit = {}, bool distinct = false) {
  // A text with fewer than two clauses gives an empty fused clause instead of an index past the
  // end. The first clause must be the MATCH and the second the RETURN, because std::get throws on
  // another alternative; a WHERE in the text would take the second place.
  ast::CypherQuery query = cypher::testing::parsed_query(text);
  if (query.clauses.size() < 2) return {};
  return {std::get<ast::MatchClause>(query.clauses[0].form), std::get<ast::ReturnClause>(query.clauses[1].form), top_k,
          emit, distinct, std::nullopt, std::nullopt};
}

// Each row's projected values under the columns, as one line.
Lines row_lines(const ResultSet& set) {
  // Keeps the order of the rows, so that callers can check it; those that don't care about order
  // pass the lines through sorted().
  Lines out;
  for (const ResultRow& row : set.rows) {
    std::string line;
    for (const std::string& column : set.columns) {
      const Value* value = row.projected.get(column);
      line += fmt::format("{}{}", line.empty() ? "" : " | ", value ? datatypes::debug_string(*value) : "-");
    }
    out.push_back(line);
  }
  return out;
}

// Takes its argument by value, so the caller's lines stay in their order.
Lines sorted(Lines lines) {
  std::ranges::sort(lines);
  return lines;
}

// Gives -1 for a missing column or a value that is not an Int64. No real count is negative, so the
// mistake shows in a comparison with expected counts.
std::int64_t count_of(const ResultRow& row, const std::string& column) {
  const Value* value = row.projected.get(column);
  return value != nullptr && value->is(datatypes::Kind::Int64) ? value->as_int64() : -1;
}

// Artists 0 to 4 (genres rock, pop, rock, jazz, pop) with 5, 3, 2, 1 and 0 tracks; tracks 5 to
// 17 (the last two by nobody), each on one or two of the albums 18 to 20; a self-loop FEAT on
// artist 0.
std::vector<FixtureNode> catalogue_nodes() {
  // Relationships refer to nodes by position in this list, not by the ids: track 0 has the id 100
  // but the index 5, and album 0 has the id 200 but the index 18.
  std::vector<FixtureNode> nodes;
  const char* genres[] = {"rock", "pop", "rock", "jazz", "pop"};
  for (int i = 0; i < 5; ++i) {
    nodes.push_back({"Artist", Value::int64(i), Value::string(fmt::format("artist{}", i)),
                     {{"genre", Value::string(genres[i])}}});
  }
  for (int i = 0; i < 13; ++i) {
    nodes.push_back({"Track", Value::int64(100 + i), Value::string(fmt::format("track{}", i)),
                     {{"bpm", Value::int64(90 + 5 * i)}}});
  }
  for (int i = 0; i < 3; ++i) nodes.push_back({"Album", Value::int64(200 + i), Value::string(fmt::format("album{}", i)), {}});
  return nodes;
}

std::vector<FixtureEdge> catalogue_edges() {
  std::vector<FixtureEdge> edges;
  // Entry t is the artist of track t. The eleven entries give the artists 5, 3, 2 and 1 tracks;
  // artist 4 does not occur, so it has no match at all.
  const std::uint32_t by[] = {0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 3};
  for (std::uint32_t t = 0; t < 11; ++t) edges.push_back({5 + t, by[t], "BY", {}});
  for (std::uint32_t t = 0; t < 13; ++t) {
    // Each track is on one album by its number modulo 3, and each fourth one also on the next
    // album: track 4, node 9, is on 18 + 1 = 19 and on 18 + 2 = 20.
    edges.push_back({5 + t, 18 + t % 3, "ON", {}});
    if (t % 4 == 0) edges.push_back({5 + t, 18 + (t + 1) % 3, "ON", {}});
  }
  // Makes plain and distinct counts differ on album 18, which this track reaches twice. It also
  // gives node 5 three ON relationships where the other tracks have at most two, so a cut to the
  // single highest count has one clear winner.
  edges.push_back({5, 18, "ON", {}});  // a parallel relationship
  // The self-loop and the relationship from artist 1 give the patterns without a direction
  // something to find from both ends.
  edges.push_back({0, 0, "FEAT", {}});
  edges.push_back({1, 0, "FEAT", {}});
  return edges;
}

void declare_catalogue(DirGraph& graph) {
  const auto nodes = catalogue_nodes();
  // Type index entries follow the positions in the node list, which are the indices the stored
  // graph uses.
  for (std::uint32_t i = 0; i < nodes.size(); ++i) graph.type_indices.push_to_type(nodes[i].type, i);
  // The declared end types match what catalogue_edges() stores; a relationship added there between
  // other types needs its declaration changed too.
  graph.connection_type_metadata->emplace("BY", schema::ConnectionTypeInfo{{"Track"}, {"Artist"}, {}});
  graph.connection_type_metadata->emplace("ON", schema::ConnectionTypeInfo{{"Track"}, {"Album"}, {}});
  graph.connection_type_metadata->emplace("FEAT", schema::ConnectionTypeInfo{{"Artist"}, {"Artist"}, {}});
  EXPECT_TRUE(graph.ensure_disk_edges_built());
}

class FusedMatchReturnTest : public ::testing::Test {
 protected:
  // The fused clause does the work of the opening MATCH itself, so it is started from a single row
  // that binds nothing.
  static Outcome<ResultSet> fused(const CypherExecutor& executor, const ast::FusedMatchReturnAggregate& clause) {
    return executor.execute_fused_match_return_aggregate(clause, ResultSet{{ResultRow{}}, {}, std::nullopt});
  }

  // The same MATCH and RETURN run one after the other, then cut to `cut` (descending flag, k)
  // by the count column, as ORDER BY count LIMIT k would.
  static Outcome<ResultSet> unfused(const CypherExecutor& executor, const ast::FusedMatchReturnAggregate& clause,
                                    std::optional<std::pair<bool, std::size_t>> cut, const std::string& count_column) {
    // A failure of the MATCH or of the RETURN is handed back as it is, so a test reports the step
    // that failed.
    auto matched = executor.execute_match(clause.match_clause, ResultSet{}, nullptr);
    if (!matched) return matched;
    auto returned = executor.execute_return_retaining(clause.return_clause, std::move(*matched), {});
    if (!returned || !cut) return returned;
    // A stable sort leaves rows with equal counts in the order the RETURN gave them, so ties at
    // the cut are settled by that order.
    std::ranges::stable_sort(returned->rows, [&](const ResultRow& a, const ResultRow& b) {
      return cut->first ? count_of(a, count_column) > count_of(b, count_column)
                        : count_of(a, count_column) < count_of(b, count_column);
    });
    // Only ever shortens: resizing to a k above the number of rows would add blank rows.
    if (returned->rows.size() > cut->second) returned->rows.resize(cut->second);
    return returned;
  }
};

// One query with the settings for its fused clause. Each case sets top_k, emit or neither: top_k
// asks for the final rows in order, emit for candidates that a later sort and limit still cut. The
// distinct flag has to agree with the DISTINCT in the query text, since fused_clause does not
// derive it.
struct EqualityCase {
  const char* name;
  const char* query;
  // Holds the position of the count among the RETURN items, whether the order is descending, and
  // k. For RETURN a, a.genre, count(*) the value {2, true, 3} means the three highest counts, with
  // the count as the third item.
  std::optional<ast::CountTriple> top_k;
  std::optional<ast::CountTriple> emit;
  bool distinct;
};

// The cuts avoid ties at their edge, so the expected rows are unambiguous: the artists count 5, 3,
// 2 and 1, and the genres rock 5 + 2 = 7, pop 3 and jazz 1. Each query returns its count last,
// which the test below relies on to find the column.
const EqualityCase kEqualityCases[] = {
    {"count only", "MATCH (t:Track)-[:BY]->(a:Artist) RETURN count(*)", {}, {}, false},
    {"count only, anchor last", "MATCH (:Track)-[:BY]->(a:Artist) RETURN count(*) AS c", {}, {}, false},
    {"count only, two hops", "MATCH (a:Artist)<-[:BY]-(t)-[:ON]->(al) RETURN count(*)", {}, {}, false},
    {"count only, nothing matches", "MATCH (a:Nope)<-[:BY]-(t) RETURN count(*)", {}, {}, false},
    {"distinct first end only", "MATCH (t:Track)-[:ON]->(al:Album) RETURN count(DISTINCT t) AS c", {}, {}, true},
    {"distinct last end only", "MATCH (t:Track)-[:ON]->(al:Album) RETURN count(DISTINCT al) AS c", {}, {}, true},
    {"distinct end only, some without a match", "MATCH (a:Artist)<-[:BY]-(t) RETURN count(DISTINCT a)", {}, {}, true},
    {"distinct end only, either way", "MATCH (a:Artist)-[:FEAT]-(b) RETURN count(DISTINCT a) AS c", {}, {}, true},
    {"distinct end only, two hops", "MATCH (a:Artist)<-[:BY]-(t)-[:ON]->(al) RETURN count(DISTINCT al) AS c", {}, {},
     true},
    {"distinct end only, tested end", "MATCH (a:Artist {genre: 'rock'})<-[:BY]-(t:Track) RETURN count(DISTINCT t) AS c",
     {}, {}, true},
    {"nodes, per-node counts", "MATCH (a:Artist)<-[:BY]-(t:Track) RETURN a, count(*)", {}, {}, false},
    {"nodes, peer table", "MATCH (a:Artist)<-[:BY]-(t) RETURN a, a.genre, count(*) AS c", {}, {}, false},
    {"nodes, group last", "MATCH (t)-[:BY]->(a:Artist) RETURN a, count(t) AS c", {}, {}, false},
    {"nodes, either way", "MATCH (a:Artist)-[:FEAT]-(b) RETURN a, count(*) AS c", {}, {}, false},
    {"nodes, distinct peers", "MATCH (al:Album)<-[:ON]-(t:Track) RETURN al, count(DISTINCT t) AS c", {}, {}, true},
    {"nodes, two hops", "MATCH (a:Artist)<-[:BY]-(t)-[:ON]->(al) RETURN a, count(*) AS c", {}, {}, false},
    {"nodes, two hops either way", "MATCH (a:Artist)-[:BY]-(t)-[:ON]-(al) RETURN a, count(*) AS c", {}, {}, false},
    {"nodes, emit from the table", "MATCH (a:Artist)<-[:BY]-(t) RETURN a, count(*) AS c", {}, ast::CountTriple{1, true, 2},
     false},
    {"nodes, top-k from the table", "MATCH (a:Artist)<-[:BY]-(t) RETURN a, count(*) AS c", ast::CountTriple{1, true, 2},
     {}, false},
    {"nodes, top-k ascending from the table", "MATCH (a:Artist)<-[:BY]-(t) RETURN a, count(*) AS c",
     ast::CountTriple{1, false, 1}, {}, false},
    {"nodes, top-k at the source", "MATCH (t)-[:ON]->(al) RETURN t, count(*) AS c", ast::CountTriple{1, true, 1}, {},
     false},
    {"nodes, top-k by scan", "MATCH (a:Artist)<-[:BY]-(t:Track) RETURN a, a.genre, count(*) AS c",
     ast::CountTriple{2, true, 3}, {}, false},
    {"nodes, top-k by scan ascending", "MATCH (a:Artist {genre: 'rock'})<-[:BY]-(t:Track) RETURN a, count(*) AS c",
     ast::CountTriple{1, false, 1}, {}, false},
    {"properties, peer table", "MATCH (a:Artist)<-[:BY]-(t) RETURN a.genre, count(*) AS c", {}, {}, false},
    {"properties, labelled peer", "MATCH (a:Artist)<-[:BY]-(t:Track) RETURN a.genre AS g, count(*) AS c", {}, {},
     false},
    {"properties, per-node counts", "MATCH (a:Artist)-[:BY]-(t) RETURN a.genre, count(*) AS c", {}, {}, false},
    {"properties, top-k", "MATCH (a:Artist)<-[:BY]-(t) RETURN a.genre, count(*) AS c", ast::CountTriple{1, true, 2}, {},
     false},
    {"properties, emit", "MATCH (a:Artist)<-[:BY]-(t) RETURN a.genre, count(*) AS c", {}, ast::CountTriple{1, false, 2},
     false},
    {"properties, two hops", "MATCH (al:Album)<-[:ON]-(t)-[:BY]->(a) RETURN al.title, count(*) AS c", {}, {}, false},
};

TEST_F(FusedMatchReturnTest, GivesTheRowsOfTheUnfusedClauses) {
  const auto nodes = catalogue_nodes();
  const auto edges = catalogue_edges();
  // Storing the same nodes and relationships three ways holds the fused clause to the same rows
  // whatever the storage.
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Mapped, StoredAs::Disk}) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored(storage, nodes, edges, declare_catalogue);
    const auto executor = CypherExecutor::with_params(stored.graph(), kNoFusedParams, std::nullopt);
    for (const EqualityCase& c : kEqualityCases) {
      SCOPED_TRACE(c.name);
      const auto clause = fused_clause(c.query, c.top_k, c.emit, c.distinct);
      const std::string count_column = return_item_column_name(clause.return_clause.items.back());
      // Both settings describe the cut in the same form, so {1, true, 2} becomes descending with k
      // = 2 for either; without one, the full rows are compared.
      const auto& bound = c.top_k ? c.top_k : c.emit;
      std::optional<std::pair<bool, std::size_t>> cut;
      if (bound) cut = std::pair{std::get<1>(*bound), static_cast<std::size_t>(std::get<2>(*bound))};
      const auto want = unfused(executor, clause, cut, count_column);
      ASSERT_TRUE(want.has_value()) << want.error();
      // Guards against two empty results passing as equal. Even the case with an unknown label has
      // a row, since a count without grouping gives 0 when nothing matches.
      EXPECT_FALSE(want->rows.empty());
      auto got = fused(executor, clause);
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->columns, want->columns);
      if (c.emit) {  // the trim keeps what the ORDER BY and LIMIT after it still cut
        // Works on a copy, because the untouched candidates are counted below to see that a trim
        // took place.
        auto again = *got;
        std::ranges::stable_sort(again.rows, [&](const ResultRow& a, const ResultRow& b) {
          return cut->first ? count_of(a, count_column) > count_of(b, count_column)
                            : count_of(a, count_column) < count_of(b, count_column);
        });
        again.rows.resize(std::min(again.rows.size(), cut->second));
        EXPECT_EQ(sorted(row_lines(again)), sorted(row_lines(*want)));
        // Without this check a trim that kept everything would pass, since the sort and cut above
        // would hide it. The artists form four groups and the genres three, both more than the k
        // of 2.
        EXPECT_LT(got->rows.size(), unfused(executor, clause, std::nullopt, count_column)->rows.size());
      } else {
        EXPECT_EQ(sorted(row_lines(*got)), sorted(row_lines(*want)));
      }
      if (c.top_k) {
        // The sorted comparison above shows whether the right rows were kept; this one also holds
        // the cut to their order.
        EXPECT_EQ(row_lines(*got), row_lines(*want)) << "in order";
      }
    }
  }
}

// Six nodes of label G (0 to 5) and peers of label P; `counts[i]` relationships R from peers
// into G node i.
struct GroupGraph {
  // The graph has as many G nodes as counts has entries, and keys needs at least that many entries
  // too. For counts {4, 2, 1} the G nodes are 0 to 2, the single P node is 3, and seven
  // relationships lead from it.
  explicit GroupGraph(const std::vector<int>& counts, const std::vector<const char*>& keys)
      : stored(StoredAs::OwnMap, nodes(counts, keys), edges(counts), [&](DirGraph& graph) {
          for (std::uint32_t i = 0; i < counts.size(); ++i) graph.type_indices.push_to_type("G", i);
          graph.connection_type_metadata->emplace("R", schema::ConnectionTypeInfo{{"P"}, {"G"}, {}});
        }) {}

  static std::vector<FixtureNode> nodes(const std::vector<int>& counts, const std::vector<const char*>& keys) {
    std::vector<FixtureNode> out;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      out.push_back({"G", Value::int64(static_cast<std::int64_t>(i)), Value::null(), {{"k", Value::string(keys[i])}}});
    }
    // Comes last so that G node i keeps the index i of its count; edges() relies on this when it
    // takes counts.size() as the peer.
    out.push_back({"P", Value::int64(-1), Value::null(), {}});
    return out;
  }
  static std::vector<FixtureEdge> edges(const std::vector<int>& counts) {
    std::vector<FixtureEdge> out;
    const auto peer = static_cast<std::uint32_t>(counts.size());
    for (std::uint32_t i = 0; i < counts.size(); ++i) {
      for (int n = 0; n < counts[i]; ++n) out.push_back({peer, i, "R", {}});
    }
    return out;
  }

  StoredGraph stored;
};

Lines node_and_count(const ResultSet& set) {
  Lines out;
  for (const ResultRow& row : set.rows) {
    // Reads the node bound to g, not a projected value. This also works for queries that return
    // g.k, because the rows are expected to carry a node of their group.
    const std::uint32_t* node = row.nodes.get("g");
    out.push_back(fmt::format("{}:{}", node ? std::to_string(*node) : "-", count_of(row, "c")));
  }
  return out;
}

// With three groups of 5 and k = 2, the counts alone can't decide which group drops out. The lines
// are compared unsorted to pin both the choice and the order: grouping by node keeps nodes 2 and
// 1, grouping by property keeps 0 and 1.
TEST_F(FusedMatchReturnTest, TiesAtTheCut) {
  GroupGraph graph({5, 5, 5}, {"x", "y", "z"});
  const auto executor = CypherExecutor::with_params(graph.stored.graph(), kNoFusedParams, std::nullopt);
  const ast::CountTriple top2{1, true, 2};
  struct Case {
    const char* name;
    const char* query;
    Lines rows;
  };
  const Case cases[] = {
      {"node grouping, table", "MATCH (g:G)<-[:R]-(p) RETURN g, count(*) AS c", {"2:5", "1:5"}},
      {"node grouping, scan", "MATCH (g:G)<-[:R]-(p:P) RETURN g, count(*) AS c", {"2:5", "1:5"}},
      {"property grouping", "MATCH (g:G)<-[:R]-(p) RETURN g.k, count(*) AS c", {"0:5", "1:5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = fused(executor, fused_clause(c.query, top2));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(node_and_count(*got), c.rows);
  }
}

// With k = 2 over the counts 9, 7, 7 and 3, the second highest count is 7 and becomes the
// threshold. Both groups of 7 stay and only the 3 goes, so three rows come out. Dropping one of
// the tied groups here would settle a tie that belongs to the later sort. The keys are distinct,
// so grouping by g.k gives the same groups as grouping by g.
TEST_F(FusedMatchReturnTest, CandidateEmitKeepsTiesWithTheThreshold) {
  GroupGraph graph({9, 7, 7, 3}, {"a", "b", "c", "d"});
  const auto executor = CypherExecutor::with_params(graph.stored.graph(), kNoFusedParams, std::nullopt);
  const ast::CountTriple emit2{1, true, 2};
  for (const char* query : {"MATCH (g:G)<-[:R]-(p) RETURN g, count(*) AS c", "MATCH (g:G)<-[:R]-(p) RETURN g.k, count(*) AS c"}) {
    SCOPED_TRACE(query);
    const auto got = fused(executor, fused_clause(query, std::nullopt, emit2));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(sorted(node_and_count(*got)), (Lines{"0:9", "1:7", "2:7"}));
  }
}

TEST_F(FusedMatchReturnTest, HavingFiltersAfterTheCut) {
  GroupGraph graph({4, 2, 1}, {"a", "b", "c"});
  const auto executor = CypherExecutor::with_params(graph.stored.graph(), kNoFusedParams, std::nullopt);
  auto clause = fused_clause("MATCH (g:G)<-[:R]-(p) RETURN g, count(*) AS c", ast::CountTriple{1, true, 2});
  // The parser keeps WHERE as a clause of its own, so the predicate c > 3 is taken from there and
  // set as the HAVING. Of the counts 4, 2 and 1 only node 0 with its 4 remains.
  ast::CypherQuery with_where = cypher::testing::parsed_query("MATCH (g) WHERE c > 3 RETURN g");
  clause.return_clause.having = std::get<ast::WhereClause>(with_where.clauses[1].form).predicate;
  const auto got = fused(executor, clause);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(node_and_count(*got), (Lines{"0:4"}));
}

// A grouped count has no group to report for an unknown label, so it gives no rows and no error,
// with or without a cut. This differs from a bare count(*), which still gives one row.
TEST_F(FusedMatchReturnTest, AGroupLabelTheTypeIndexDoesNotKnowGivesNoRows) {
  GroupGraph graph({2, 1}, {"a", "b"});
  const auto executor = CypherExecutor::with_params(graph.stored.graph(), kNoFusedParams, std::nullopt);
  for (const auto& top_k : {std::optional<ast::CountTriple>(), std::optional<ast::CountTriple>({1, true, 2})}) {
    const auto got = fused(executor, fused_clause("MATCH (g:Nope)<-[:R]-(p) RETURN g, count(*) AS c", top_k));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_TRUE(got->rows.empty());
  }
}

TEST_F(FusedMatchReturnTest, GroupLabelAlternativesAreHonoured) {
  const auto nodes = catalogue_nodes();
  StoredGraph stored(StoredAs::OwnMap, nodes, catalogue_edges(), declare_catalogue);
  const auto executor = CypherExecutor::with_params(stored.graph(), kNoFusedParams, std::nullopt);
  // Albums 18 to 20 have 7, 6 and 5 incoming relationships, and artist 0 has 5 BY and 2 FEAT, also
  // 7. The top three are thus album 18, artist 0 and album 19, a mix that neither label alone
  // could give. The two 7s may come in either order, hence the sorted comparison.
  const auto clause =
      fused_clause("MATCH (a:Album|Artist)<-[]-(t) RETURN a, count(*) AS c", ast::CountTriple{1, true, 3});
  const auto got = fused(executor, clause);
  ASSERT_TRUE(got.has_value()) << got.error();
  const auto want = unfused(executor, clause, std::pair{true, 3}, "c");
  ASSERT_TRUE(want.has_value()) << want.error();
  EXPECT_EQ(sorted(row_lines(*got)), sorted(row_lines(*want)));
}

// Hundreds of property groups, each met again after the groups' table has grown, with keys of
// two values, some Null, texts and integers: they merge as the unfused clauses group them.
TEST_F(FusedMatchReturnTest, ManyPropertyGroupsMergeAsTheUnfusedClausesDo) {
  constexpr std::uint32_t kGroupNodes = 700;
  std::vector<FixtureNode> nodes;
  std::vector<FixtureEdge> edges;
  for (std::uint32_t i = 0; i < kGroupNodes; ++i) {
    std::vector<std::pair<std::string, Value>> properties = {{"j", Value::int64(i % 3)}};
    // Multiples of 97 get no k and so fall into the Null group.
    if (i % 97 != 0) {
      // Nodes 250 apart share a key, and as 250 is even they also share its kind: 3, 253 and 503
      // all have the integer 3. Their j values are 0, 1 and 2, so they merge when grouped by k
      // alone and stay apart when grouped by k and j.
      properties.emplace_back("k", i % 2 == 0 ? Value::string(fmt::format("key{}", i % 250))
                                              : Value::int64(static_cast<std::int64_t>(i % 250)));
    }
    nodes.push_back({"G", Value::int64(i), Value::null(), std::move(properties)});
    // Multiples of 9 get no relationship and must not count towards a group; the others get one to
    // four, such as 1 + 7 % 4 = 4 for node 7. The peer's index is kGroupNodes, because it is added
    // after the G nodes.
    for (std::uint32_t n = 0; i % 9 != 0 && n < 1 + i % 4; ++n) edges.push_back({kGroupNodes, i, "R", {}});
  }
  nodes.push_back({"P", Value::int64(-1), Value::null(), {}});
  const auto declare = [](DirGraph& graph) {
    for (std::uint32_t i = 0; i < kGroupNodes; ++i) graph.type_indices.push_to_type("G", i);
    graph.type_indices.push_to_type("P", kGroupNodes);
    graph.connection_type_metadata->emplace("R", schema::ConnectionTypeInfo{{"P"}, {"G"}, {}});
    EXPECT_TRUE(graph.ensure_disk_edges_built());
  };
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::Mapped, StoredAs::Disk}) {
    SCOPED_TRACE(stored_as_name(storage));
    StoredGraph stored(storage, nodes, edges, declare);
    const auto executor = CypherExecutor::with_params(stored.graph(), kNoFusedParams, std::nullopt);
    for (const char* query : {"MATCH (g:G)<-[:R]-(p) RETURN g.k AS k, g.j AS j, count(*) AS c",
                              "MATCH (g:G)<-[:R]-(p:P) RETURN g.k AS k, count(*) AS c"}) {
      SCOPED_TRACE(query);
      const auto clause = fused_clause(query);
      const auto want = unfused(executor, clause, std::nullopt, "c");
      ASSERT_TRUE(want.has_value()) << want.error();
      // Grouping by k alone gives 250 keys and the Null group, 251 rows, so the check also fails
      // if the Null group is missing.
      EXPECT_GT(want->rows.size(), 250u);
      const auto got = fused(executor, clause);
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(sorted(row_lines(*got)), sorted(row_lines(*want)));
    }
  }
}

TEST_F(FusedMatchReturnTest, Failures) {
  const auto nodes = catalogue_nodes();
  StoredGraph stored(StoredAs::OwnMap, nodes, catalogue_edges(), declare_catalogue);
  auto executor = CypherExecutor::with_params(stored.graph(), kNoFusedParams, std::nullopt);
  auto reversed = fused_clause("MATCH (a)-[:BY]->(b) RETURN a, count(*)");
  // Puts the relationship where the first node belongs, an arrangement the query text can't
  // express, to reach the check on the kind of element.
  std::swap(reversed.match_clause.patterns[0].elements[0], reversed.match_clause.patterns[0].elements[1]);
  struct Case {
    const char* name;
    ast::FusedMatchReturnAggregate clause;
    std::string error;
  };
  // The lengths in the messages count nodes and relationships together: a lone node is 1, one hop
  // is 3, two hops are 5 and three hops are 7. In the group variable case t is the middle node of
  // two hops, and in the case after it a.x + 1 is neither a variable nor a plain property.
  const Case cases[] = {
      {"no endpoint variable", fused_clause("MATCH (:Track)-[:BY]->(:Artist) RETURN count(*)"),
       "FusedMatchReturnAggregate: count pattern has no endpoint variable"},
      {"not countable", fused_clause("MATCH (t:Track)-[:BY*1..2]->(a) RETURN count(*)"),
       "FusedMatchReturnAggregate: unsupported count-only pattern"},
      {"not a node", reversed, "FusedMatchReturnAggregate: expected node pattern"},
      {"group variable", fused_clause("MATCH (a)<-[:BY]-(t)-[:ON]->(al) RETURN t, count(*)"),
       "FusedMatchReturnAggregate: group variable not in pattern"},
      {"no group-by variable", fused_clause("MATCH (a)<-[:BY]-(t) RETURN a.x + 1, count(*)"),
       "FusedMatchReturnAggregate: no group-by variable found"},
      {"length", fused_clause("MATCH (a) RETURN a, count(*)"), "FusedMatchReturnAggregate: unsupported pattern length 1"},
      {"length 7", fused_clause("MATCH (a)-[:BY]-(b)-[:BY]-(c)-[:BY]-(d) RETURN a, count(*)"),
       "FusedMatchReturnAggregate: unsupported pattern length 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = fused(executor, c.clause);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
  // Set only after the table has run, so the budget can't affect those messages. The catalogue has
  // 11 BY relationships, one more than the budget allows.
  executor.budget = std::make_shared<budget::ExecutionBudget>(10);
  const auto over = fused(executor, fused_clause("MATCH (t:Track)-[:BY]->(a) RETURN count(*)"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "Query produced 11 work units while executing fused pattern count, exceeding the "
                          "max_work_units budget of 10. Add a LIMIT clause or raise max_work_units.");
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto late = CypherExecutor::with_params(stored.graph(), kNoFusedParams, past);
  // Covers grouping by node with a labelled and an unlabelled peer, and grouping by property, so
  // that each of these forms is seen to stop at an expired deadline.
  for (const char* query : {"MATCH (a:Artist)<-[:BY]-(t:Track) RETURN a, count(*)",
                            "MATCH (a:Artist)<-[:BY]-(t) RETURN a.genre, count(*)",
                            "MATCH (a:Artist)<-[:BY]-(t) RETURN a, count(*)"}) {
    SCOPED_TRACE(query);
    const auto timed_out = fused(late, fused_clause(query));
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_TRUE(timed_out.error().starts_with("Query timed out")) << timed_out.error();
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::testing
