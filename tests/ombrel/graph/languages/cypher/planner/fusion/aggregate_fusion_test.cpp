/*
 * Checks when the planner replaces a MATCH and a following aggregation by one fused clause, and
 * when it has to leave them alone. Each table row plans a query with only the named passes and
 * compares a short text of the clause list, in which a fused clause shows its options in brackets.
 * The passes cover counts in RETURN, counts in WITH, OPTIONAL MATCH and plain node scans. Most
 * tables use an empty graph; others add secondary labels or node counts, because these change the
 * decision. The last test looks at the columns a split RETURN produces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/datatypes/data_frame.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/fused_plan.hpp"
#include "ombrel/graph/languages/cypher/planner/planned_query.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

using testing::fused_plan;
using testing::planned_with_only;

// A plan names the clauses in order, so an unfused query reads "Match Return" and a fusion shows
// up as fewer words.
struct FusionCase {
  const char* query;
  std::string plan;  // fused_plan after the passes
};

// Passes not listed stay off, so a row shows the effect of the listed ones alone. The graph
// defaults to an empty temporary that lives until the call ends.
void expect_plans(const std::vector<FusionCase>& cases, std::initializer_list<std::string_view> passes,
                  const dir_graph::DirGraph& graph = dir_graph::DirGraph()) {
  for (const FusionCase& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(fused_plan(planned_with_only(c.query, passes, {}, graph)), c.plan);
  }
}

TEST(AggregateFusion, Table) {
  // The plain form: no row limit taken in, no emit hint, and no DISTINCT.
  const std::string fused = "FusedMatchReturnAggregate[top_k - emit -]";
  // The group key is a node at an end of the pattern and the count must be a bare item, so
  // `count(t) + 1`, sum and a count of the group node itself stay unfused. Variable lengths, a
  // property map on the relationship and one node at both ends refuse as well; `(a)-[r]->(a)`
  // matches loops only, not every relationship of a. ORDER BY on the count with a positive literal
  // LIMIT is absorbed: "1,desc,10" is item 1 counted from zero, descending, ten rows. A second
  // sort key leaves it as an emit hint, and the sort and limit still run.
  expect_plans(
      {
          {"MATCH (a:Artist)-[:MADE]->(t) RETURN a, count(t)", fused},
          {"MATCH (a)-[r]->(b) RETURN count(*)", fused},
          {"MATCH (a)-[r]->(b) RETURN count(b)", "Match Return"},
          {"MATCH (a:Artist)-[:MADE]->(t) RETURN a, count(DISTINCT t)", "FusedMatchReturnAggregate[top_k - emit - distinct]"},
          {"MATCH (a {x: 1})-[:MADE]->(t) RETURN a, count(DISTINCT t)", "FusedMatchReturnAggregate[top_k - emit - distinct]"},
          {"MATCH (a)-[:MADE]->(t) RETURN a, count(DISTINCT t)", "Match Return"},
          {"MATCH (a:Artist)-[:MADE]->(:Track) RETURN count(DISTINCT a)", "FusedMatchReturnAggregate[top_k - emit - distinct]"},
          {"MATCH (a)-[:MADE]->(t) RETURN count(DISTINCT t) AS n", "FusedMatchReturnAggregate[top_k - emit - distinct]"},
          {"MATCH (a)-[r]->(m)-[s]->(b) RETURN count(DISTINCT b)", "FusedMatchReturnAggregate[top_k - emit - distinct]"},
          {"MATCH (a)-[r]->(m)-[s]->(b) RETURN count(DISTINCT m)", "Match Return"},
          {"MATCH (a)-[r]->(t) RETURN count(DISTINCT r)", "Match Return"},
          {"MATCH (a)-[r]->(t) RETURN count(DISTINCT a.name)", "Match Return"},
          {"MATCH (a:Artist)-[:MADE]->(t) RETURN a.name, count(DISTINCT t)", "Match Return"},
          {"MATCH (a)-[r]->(t) RETURN a, count(r)", fused},
          {"MATCH (a)-[r]->(t) RETURN a, count(DISTINCT r)", "Match Return"},
          {"MATCH (a)-[r]->(t) RETURN a, sum(t.x)", "Match Return"},
          {"MATCH (a)-[r]->(t) RETURN a, count(a)", "Match Return"},
          {"MATCH (a)-[r]->(t) RETURN a, count(t) + 1", "Match Return"},
          {"MATCH (a)-[r]->(t) RETURN a.name, a, count(t)", "Match Return"},
          {"MATCH (a)-[r]->(m)-[s]->(b) RETURN a, count(b)", fused},
          {"MATCH (a)-[r]->(m)-[s]->(b) RETURN a.name, count(b)", "Match Return"},
          {"MATCH (a)-[r]->(m)-[s]->(b) RETURN a, count(s)", "Match Return"},
          {"MATCH (a)-[r*1..3]->(b) RETURN a, count(b)", "Match Return"},
          {"MATCH (a)-[r {since: 2000}]->(b) RETURN a, count(b)", "Match Return"},
          {"MATCH (a)-[r]->(a) RETURN a, count(r)", "Match Return"},
          {"MATCH ()-[r]->() RETURN count(r)", "Match Return"},
          {"MATCH (a)-[r]->(t) RETURN DISTINCT a, count(t)", "Match Return"},
          {"MATCH (x) MATCH (a)-[r]->(t) RETURN a, count(t)", "Match Match Return"},
          {"MATCH (a)-[r]->(t) RETURN a, count(t) AS c ORDER BY c DESC LIMIT 10",
           "FusedMatchReturnAggregate[top_k 1,desc,10 emit -]"},
          {"MATCH (a)-[r]->(t) RETURN a, count(t) ORDER BY count(t) LIMIT 4",
           "FusedMatchReturnAggregate[top_k 1,asc,4 emit -]"},
          {"MATCH (a)-[r]->(t) RETURN a, count(t) AS c ORDER BY c DESC, a LIMIT 10",
           "FusedMatchReturnAggregate[top_k - emit 1,desc,10] OrderBy Limit"},
          {"MATCH (a)-[r]->(t) RETURN a, count(t) AS c ORDER BY c DESC LIMIT 0", fused + " OrderBy Limit"},
          {"MATCH (a)-[r]->(t) RETURN a, count(t) AS c ORDER BY c DESC LIMIT $n", fused + " OrderBy Limit"},
          {"MATCH (a)-[r]->(t) RETURN a, count(t) AS c ORDER BY a LIMIT 10", fused + " OrderBy Limit"},
          {"MATCH (a)-[r]->(t) RETURN a, count(t) AS c ORDER BY c SKIP 1 LIMIT 10", fused + " OrderBy Skip Limit"},
      },
      {"fuse_match_return_aggregate"});
}

TEST(AggregateFusion, SecondaryLabelsRefuseRiskyNodes) {
  // The plan strings stay empty because the loop below holds both expectations: each query is
  // planned against two graphs.
  const std::vector<FusionCase> risky = {
      {"MATCH (a:Artist:Band)-[r]->(t) RETURN a, count(t)", ""},
      {"MATCH (a:Artist|Band)-[r]->(t) RETURN a, count(t)", ""},
      {"MATCH (a:Artist)-[r]->(t) RETURN a, count(t)", ""},
  };
  dir_graph::DirGraph plain;
  dir_graph::DirGraph secondary;
  secondary.has_secondary_labels = true;
  // Artist now has a node that carries it as a secondary label, so even the plain `:Artist`
  // pattern is refused on this graph.
  secondary.secondary_labels[storage::InternedKey::from_name("Artist")] = {0};
  for (const FusionCase& c : risky) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(fused_plan(planned_with_only(c.query, {"fuse_match_return_aggregate"}, {}, secondary)), "Match Return");
    // The same query fuses on a graph without secondary labels, which shows that the labels and
    // not the shape of the query caused the refusal.
    EXPECT_EQ(fused_plan(planned_with_only(c.query, {"fuse_match_return_aggregate"}, {}, plain)),
              "FusedMatchReturnAggregate[top_k - emit -]");
  }
  // Track is nobody's secondary label, so it still fuses on the graph that refuses Artist. The
  // flag on the graph alone does not block every query.
  EXPECT_EQ(fused_plan(planned_with_only("MATCH (a:Track)-[r]->(t) RETURN a, count(t)", {"fuse_match_return_aggregate"},
                                         {}, secondary)),
            "FusedMatchReturnAggregate[top_k - emit -]");
}

// 100 Track nodes (ids 0-99, ten years) and two Genre nodes.
dir_graph::DirGraph tracks_and_genres() {
  dir_graph::DirGraph graph;
  datatypes::DataFrame tracks;
  std::vector<std::optional<std::int64_t>> ids, years;
  for (std::int64_t i = 0; i < 100; ++i) {
    ids.push_back(i);
    // The years repeat every ten ids, so each year has ten tracks: 2001 belongs to ids 1, 11, 21
    // and so on up to 91.
    years.push_back(2000 + i % 10);
  }
  // EXPECT is used instead of ASSERT because ASSERT returns without a value, which a function
  // returning a graph does not allow.
  EXPECT_TRUE(tracks.add_column("id", datatypes::ColumnType::Int64, std::move(ids)));
  EXPECT_TRUE(tracks.add_column("year", datatypes::ColumnType::Int64, std::move(years)));
  EXPECT_TRUE(mutation::add_nodes(graph, std::move(tracks), "Track", "id", std::nullopt, std::nullopt));
  datatypes::DataFrame genres;
  EXPECT_TRUE(genres.add_column("id", datatypes::ColumnType::Int64, std::vector<std::optional<std::int64_t>>{1, 2}));
  EXPECT_TRUE(mutation::add_nodes(graph, std::move(genres), "Genre", "id", std::nullopt, std::nullopt));
  return graph;
}

// A count per group node walks every relationship of the type at the group end: an opposite end
// its property map narrows below the group end starts the plain MATCH instead.
TEST(AggregateFusion, NarrowOppositeEndIsNotCountedPerGroupNode) {
  const dir_graph::DirGraph graph = tracks_and_genres();
  // `{id: 5}` leaves one track against two genres, so starting from the track is cheaper and the
  // plain MATCH stays, whichever way the pattern is written. The year 2001 leaves ten tracks, more
  // than the two genres, and fuses. Without a property map nothing is narrowed. The last row has
  // no group node, so the narrow end does not matter. No relationships are stored; the node counts
  // decide.
  expect_plans(
      {
          {"MATCH (t:Track {id: $h})-[:SIMILAR_TO]->(n) RETURN n.year, count(*)", "Match Return"},
          {"MATCH (t:Track {id: 5})-[:IN_GENRE]->(g:Genre) RETURN g, count(*)", "Match Return"},
          {"MATCH (g:Genre)<-[:IN_GENRE]-(t:Track {id: 5}) RETURN g, count(t)", "Match Return"},
          {"MATCH (t:Track {year: 2001})-[:IN_GENRE]->(g:Genre) RETURN g, count(*)",
           "FusedMatchReturnAggregate[top_k - emit -]"},
          {"MATCH (t:Track)-[:SIMILAR_TO]->(n) RETURN n.year, count(*)", "FusedMatchReturnAggregate[top_k - emit -]"},
          {"MATCH (t:Track {id: 5})-[:IN_GENRE]->(g:Genre) RETURN count(*)", "FusedMatchReturnAggregate[top_k - emit -]"},
      },
      {"fuse_match_return_aggregate"}, graph);
  // The fusion into WITH follows the same rule: the single track keeps the MATCH, while all
  // hundred tracks against two genres allow the fusion.
  expect_plans(
      {
          {"MATCH (t:Track {id: 5})-[:IN_GENRE]->(g:Genre) WITH g, count(*) AS n RETURN g, n", "Match With Return"},
          {"MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WITH g, count(*) AS n RETURN g, n",
           "FusedMatchWithAggregate[one] Return"},
      },
      {"fuse_match_with_aggregate"}, graph);
}

TEST(MatchWithFusion, Table) {
  // The first pass splits a RETURN after two MATCH clauses into a WITH and a RETURN, which gives
  // the second a WITH to fuse; the third adds a row limit to the fused clause. The list is a named
  // local, so its strings live for the whole test.
  const std::initializer_list<std::string_view> passes = {"desugar_multi_match_return_aggregate",
                                                          "fuse_match_with_aggregate",
                                                          "fuse_match_with_aggregate_top_k"};
  // With two MATCH clauses the fusion needs the shared node b as group key and a plain count of
  // the second relationship. Grouping by b.name is split but not fused, and sorting by b.name even
  // prevents the split, because b is no longer in scope after the new WITH. An aggregate without
  // an alias, DISTINCT, a path name or group keys from two nodes also prevent it. With one MATCH
  // the group key must be a node of a single hop whose other end has no property map. The top_k
  // option only limits the fused clause: Return, OrderBy and Limit all stay.
  expect_plans(
      {
          {"MATCH (a)-[r]->(b) MATCH (b)-[s]->(c) RETURN b, count(s) AS n", "FusedMatchWithAggregate[two] Return"},
          {"MATCH (a)-[r]->(b) MATCH (b)-[s]->(c) RETURN b.name, count(s) AS n", "Match Match With Return"},
          {"MATCH (a)-[r]->(b) MATCH (b)-[s]->(c) RETURN b.name, count(s) AS n ORDER BY b.name",
           "Match Match Return OrderBy"},
          {"MATCH (a)-[r]->(b) MATCH (b)-[s]->(c) RETURN b.name, count(s) AS n ORDER BY n",
           "Match Match With Return OrderBy"},
          {"MATCH (a)-[r]->(b) MATCH (b)-[s]->(c) RETURN b, count(s) AS n ORDER BY b",
           "FusedMatchWithAggregate[two] Return OrderBy"},
          {"MATCH (a)-[r]->(b) MATCH (b)-[s]->(c) RETURN b, count(s)", "Match Match Return"},
          {"MATCH (a)-[r]->(b) MATCH (b)-[s]->(c) RETURN DISTINCT b, count(s) AS n", "Match Match Return"},
          {"MATCH (a)-[r]->(b) MATCH (b)-[s]->(c) RETURN a.name, b.name, count(*) AS n", "Match Match Return"},
          {"MATCH p = (a)-[r]->(b) MATCH (b)-[s]->(c) RETURN b, count(s) AS n", "Match Match Return"},
          {"MATCH (a)-[r]->(b) MATCH (b)-[s]->(c) WITH b, count(s) AS n RETURN b, n",
           "FusedMatchWithAggregate[two] Return"},
          {"MATCH (a)-[r]->(b) MATCH (b)-[s]->(c) WITH a, count(s) AS n RETURN a, n", "Match Match With Return"},
          {"MATCH (a)-[r]->(b) MATCH (b)-[s]->(c) WITH b, count(DISTINCT s) AS n RETURN b, n",
           "Match Match With Return"},
          {"MATCH (a)-[r]->(b) MATCH (b)-[s]->(c) WITH b, count(c) AS n RETURN b, n", "Match Match With Return"},
          {"MATCH (a)-[r]->(b) WITH a, count(b) AS n RETURN a, n", "FusedMatchWithAggregate[one] Return"},
          {"MATCH (a)-[r]->(b) WITH a.name AS k, count(b) AS n RETURN k, n", "Match With Return"},
          {"MATCH (a)-[r]->(m)-[s]->(b) WITH a, count(b) AS n RETURN a, n", "Match With Return"},
          {"MATCH (a)-[r]->(b {x: 1}) WITH a, count(b) AS n RETURN a, n", "Match With Return"},
          {"MATCH (a)-[r]->(a) WITH a, count(r) AS n RETURN a, n", "Match With Return"},
          {"MATCH (a:Artist)-[r]->(b) WITH a, count(DISTINCT b) AS n RETURN a, n",
           "FusedMatchWithAggregate[one distinct] Return"},
          {"MATCH (a)-[r]->(b) WITH a, count(DISTINCT b) AS n RETURN a, n", "Match With Return"},
          {"MATCH (x) MATCH (a)-[r]->(b) WITH a, count(b) AS n RETURN a, n", "Match Match With Return"},
          {"MATCH (a)-[r]->(b) WITH a, count(b) AS c RETURN a.name, c ORDER BY c DESC LIMIT 3",
           "FusedMatchWithAggregate[one top_k 3,desc] Return OrderBy Limit"},
          {"MATCH (a)-[r]->(b) WITH a, count(b) AS c RETURN a.name, c ORDER BY a.name LIMIT 3",
           "FusedMatchWithAggregate[one] Return OrderBy Limit"},
      },
      passes);
}

TEST(MatchWithFusion, OptionalAndNodeScan) {
  // The optional fusion needs an earlier MATCH that supplies the group key; grouping by t, which
  // the OPTIONAL MATCH introduces, is refused, and so are a WHERE in between and a relationship
  // name used in both patterns. Unlike the fusion in RETURN, it accepts `count(t) + 1`. A node
  // scan is fused only for bare aggregates such as count and avg over a single node. Its WHERE
  // moves into the fused clause, except for a condition on the id, which stays a separate Where;
  // one that repeats the pattern's property map is dropped, hence "where -".
  expect_plans(
      {
          {"MATCH (a:Artist) OPTIONAL MATCH (a)-[:MADE]->(t) RETURN a, count(t)", "Match FusedOptionalMatchAggregate[where -]"},
          {"MATCH (a:Artist) OPTIONAL MATCH (a)-[:MADE]->(t) RETURN a, count(DISTINCT t)", "Match OptionalMatch Return"},
          {"MATCH (a)-[r]->(b) OPTIONAL MATCH (b)-[r]->(c) RETURN b, count(c)", "Match OptionalMatch Return"},
          {"MATCH (a) OPTIONAL MATCH (a)-->(t) WHERE t.x = 1 RETURN a, count(t)", "Match OptionalMatch Return"},
          {"MATCH (a) OPTIONAL MATCH (a)-->(t) RETURN a, count(t) + 1 AS n", "Match FusedOptionalMatchAggregate[where -]"},
          {"MATCH (a) OPTIONAL MATCH (a)-->(t) RETURN a, count(*)", "Match FusedOptionalMatchAggregate[where -]"},
          {"MATCH (a) OPTIONAL MATCH (a)-->(t) RETURN a, sum(t.x)", "Match OptionalMatch Return"},
          {"MATCH (a) OPTIONAL MATCH (a)-->(t) RETURN t.name, count(*)", "Match OptionalMatch Return"},
          {"MATCH (a) OPTIONAL MATCH (a)-->(t) RETURN t, count(*)", "Match OptionalMatch Return"},
          {"OPTIONAL MATCH (a)-->(t) RETURN a, count(t)", "OptionalMatch Return"},
          {"MATCH (a) OPTIONAL MATCH (a)-->(t) WITH t, count(*) AS n RETURN t, n", "Match OptionalMatch With Return"},
          {"MATCH (a) OPTIONAL MATCH (a)-->(t) RETURN a.name, count(t)", "Match FusedOptionalMatchAggregate[where -]"},
          {"MATCH (a) OPTIONAL MATCH (a)-->(t) WITH a.name AS k, count(t) AS n RETURN k", "Match OptionalMatch With Return"},
          {"MATCH (a) OPTIONAL MATCH (a)-->(t) WITH a, count(t) AS n RETURN a, n",
           "Match FusedOptionalMatchAggregate[where -] Return"},
          {"MATCH (n:Track) RETURN count(n), avg(n.bpm)", "FusedNodeScanAggregate[where -]"},
          {"MATCH (n:Track) RETURN count(DISTINCT n.genre)", "FusedNodeScanAggregate[where -]"},
          {"MATCH (n:Track) RETURN collect(n.title)", "Match Return"},
          {"MATCH (n:Track) RETURN count(n) + 1", "Match Return"},
          {"MATCH (n:Track) RETURN sum(DISTINCT n.bpm)", "Match Return"},
          {"MATCH (n:Track) RETURN n.genre", "Match Return"},
          {"MATCH (n:Track)-->(m) RETURN count(n)", "Match Return"},
          {"MATCH (n:Track) WHERE n.id = 5 RETURN count(n)", "Match Where Return"},
          {"MATCH (n:Track) WHERE n.genre = 'x' RETURN count(n)",
           R"x(FusedNodeScanAggregate[where Comparison { left: PropertyAccess { variable: "n", property: "genre" }, operator: Equals, right: Literal(String("x")) }])x"},
          {"MATCH (n:Track {genre: 'x'}) WHERE n.genre = 'x' RETURN count(n)", "FusedNodeScanAggregate[where -]"},
      },
      {"fuse_optional_match_aggregate", "fuse_node_scan_aggregate"});
}

TEST(MatchWithFusion, CallBodiesIgnoreSeedingFusions) {
  // The nested pass must be on as well, since it is what carries the planner into the CALL body.
  const std::initializer_list<std::string_view> passes = {"optimize_nested_queries", "fuse_match_return_aggregate"};
  // The body gets its a from the outer row. A fused clause that looked up group nodes by itself
  // would count for every a instead of the one passed in.
  const ast::CypherQuery nested =
      planned_with_only("MATCH (a) CALL { WITH a MATCH (a)-[:R]->(b) RETURN a, count(b) } RETURN a", passes);
  // Clause 0 is the outer MATCH and clause 1 the CALL. The leading `WITH a` does not show up among
  // the body's clauses.
  const auto& call = std::get<ast::CallSubquery>(nested.clauses[1].form);
  EXPECT_EQ(fused_plan(*call.body), "Match Return");
  // The same MATCH and RETURN fuse at the top level under the same passes, so it is the CALL body
  // that prevents it above.
  EXPECT_EQ(fused_plan(planned_with_only("MATCH (a)-[:R]->(b) RETURN a, count(b)", passes)),
            "FusedMatchReturnAggregate[top_k - emit -]");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner

namespace ombrel::graph::languages::cypher::planner {
namespace {

// Renders the items of a WITH or RETURN as "expression AS alias", with "-" for a missing alias.
// Any other clause throws, since the second lookup accepts a RETURN only.
std::string desugared_items(const ast::Clause& clause) {
  const auto& items = std::holds_alternative<ast::WithClause>(clause.form) ? std::get<ast::WithClause>(clause.form).items
                                                                          : std::get<ast::ReturnClause>(clause.form).items;
  std::string out;
  for (const ast::ReturnItem& item : items) {
    if (!out.empty()) out += ", ";
    // The alias is left out on purpose when asking for the column name, so that the name comes
    // from the expression and both halves can be compared separately.
    out += executor::return_item_column_name({item.expression, std::nullopt}) + " AS " + item.alias.value_or("-");
  }
  return out;
}

TEST(MatchWithFusion, DesugaringKeepsColumnNamesAndOrder) {
  // The count stands first and b.name appears twice, once without an alias, so a change of order,
  // a merged duplicate or a lost name would each show.
  const ast::CypherQuery query = testing::planned_with_only(
      "MATCH (a)-[r]->(b) MATCH (b)-[s]->(c) RETURN count(s) AS n, b.name, b.name AS k",
      {"desugar_multi_match_return_aggregate"});
  // Stops the test if the split did not happen, because clauses 2 and 3 are read by index below.
  ASSERT_EQ(query.clauses.size(), 4u);
  // Each group item gets a generated name of its own, even where two hold the same expression,
  // while the aggregate keeps its alias.
  EXPECT_EQ(desugared_items(query.clauses[2]), "count(s) AS n, b.name AS __dgr_grp_1, b.name AS __dgr_grp_2");
  // The final RETURN maps the generated names back in the written order. The item without an alias
  // is given its expression text, so the caller still sees a column called b.name.
  EXPECT_EQ(desugared_items(query.clauses[3]), "n AS n, __dgr_grp_1 AS b.name, __dgr_grp_2 AS k");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
