/*
 * Table tests for the passes that fold counts, sorted limits and spatial joins into single
 * clauses. Each case runs through expect_fused, which plans the text with just the named passes
 * and compares the rendering of fused_plan with the expected plan. Refusals are listed beside the
 * fusions as plain clause names such as "Match Return", so a pass that grows too eager fails here
 * as well. Some tests first set up graph metadata, because secondary labels, declared properties
 * and spatial configurations decide whether a fusion is valid.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/fused_plan.hpp"
#include "ombrel/graph/languages/cypher/planner/planned_query.hpp"

namespace ombrel::graph::languages::cypher::planner {
namespace {

using testing::fused_plan;
using testing::planned_with_only;

struct PlanCase {
  const char* query;
  std::string plan;
};

// Plans every case with no query parameters, so $q and $label stay unresolved. The default graph
// is a temporary that lives until the call ends, which is long enough because nothing here keeps a
// reference to it.
void expect_fused(const std::vector<PlanCase>& cases, std::initializer_list<std::string_view> passes,
                  const dir_graph::DirGraph& graph = dir_graph::DirGraph()) {
  for (const PlanCase& c : cases) {
    // Names the query in a failure message, since the comparison below is shared by all cases.
    SCOPED_TRACE(c.query);
    EXPECT_EQ(fused_plan(planned_with_only(c.query, passes, {}, graph)), c.plan);
  }
}

TEST(CountFusion, Table) {
  // Counts fuse when the pattern has nothing left to test beyond a label or one edge type. A
  // property map, DISTINCT, an undirected edge, one variable at both ends, a labelled end node or
  // a label given by parameter keeps Match Return. Grouping by n.type and by labels(n) share one
  // clause, told apart by type_as_list. The alias keeps the written text, count(n), although the
  // other pass turns the argument into a star.
  expect_fused(
      {
          {"MATCH (n:Track) RETURN count(n)", R"x(FusedCountTypedNode(FusedCountTypedNode { node_type: "Track", alias: "count(n)" }))x"},
          {"MATCH (n) RETURN count(*)", R"x(FusedCountAll(FusedCountAll { alias: "count(*)" }))x"},
          {"MATCH (n) RETURN count(n) AS c", R"x(FusedCountAll(FusedCountAll { alias: "c" }))x"},
          {"MATCH (n) RETURN n.type, count(*) AS c",
           R"x(FusedCountByType(FusedCountByType { type_alias: "n.type", count_alias: "c", type_as_list: false }))x"},
          {"MATCH (n) RETURN labels(n), count(n)",
           R"x(FusedCountByType(FusedCountByType { type_alias: "labels(n)", count_alias: "count(n)", type_as_list: true }))x"},
          {"MATCH (n:A|B) RETURN count(*)", R"x(FusedCountLabelUnion(FusedCountLabelUnion { labels: ["A", "B"], alias: "count(*)" }))x"},
          {"MATCH (n {x: 1}) RETURN count(*)", "Match Return"},
          {"MATCH (n:A) RETURN n.type, count(*)", "Match Return"},
          {"MATCH (n:A) RETURN DISTINCT count(*)", "Match Return"},
          {"MATCH ()-[r:KNOWS]->() RETURN count(r)", R"x(FusedCountTypedEdge(FusedCountTypedEdge { edge_type: "KNOWS", alias: "count(r)" }))x"},
          {"MATCH ()-[r]->() RETURN count(*)", R"x(FusedCountAllEdges(FusedCountAllEdges { alias: "count(*)" }))x"},
          {"MATCH ()-[r]->() RETURN type(r), count(*)",
           R"x(FusedCountEdgesByType(FusedCountEdgesByType { type_alias: "type(r)", count_alias: "count(*)" }))x"},
          {"MATCH ()-[r]-() RETURN count(*)", "Match Return"},
          {"MATCH (a)-[r]->(a) RETURN count(*)", "Match Return"},
          {"MATCH ()-[:A|B]->() RETURN count(*)", "Match Return"},
          {"MATCH (a:P)-[r]->() RETURN count(*)", "Match Return"},
          {"MATCH (n:$label) RETURN count(*)", "Match Return"},
          {"MATCH ()-[r:$type]->() RETURN count(r)", "Match Return"},
      },
      {"rewrite_count_bound_var_to_star", "fuse_count_short_circuits"});
}

TEST(CountFusion, BoundVariableBecomesStar) {
  const std::initializer_list<std::string_view> pass = {"rewrite_count_bound_var_to_star"};
  // Plans the text and returns its first RETURN item as expression and alias, with "-" when no
  // alias is set.
  const auto item = [&](const char* text) {
    const ast::CypherQuery query = planned_with_only(text, pass);
    // The iterator is used without a check for end, so each text passed in needs a RETURN clause.
    const auto found = std::ranges::find_if(query.clauses, [](const ast::Clause& clause) {
      return std::holds_alternative<ast::ReturnClause>(clause.form);
    });
    const auto& ret = std::get<ast::ReturnClause>(found->form);
    return ast::debug_string(ret.items[0].expression) + " AS " + ret.items[0].alias.value_or("-");
  };
  // The argument changes but the alias is still count(n), so the result column keeps the name the
  // query gave it.
  EXPECT_EQ(item("MATCH (n:Track) RETURN count(n)"), "FunctionCall { name: \"count\", args: [Star], distinct: false } AS count(n)");
  EXPECT_EQ(item("MATCH (n:Track) RETURN count(n) AS c"), "FunctionCall { name: \"count\", args: [Star], distinct: false } AS c");
  // Here the rewrite must not happen. After OPTIONAL MATCH m can be null: one n without edges
  // gives count(m) = 0 but count(*) = 1. DISTINCT counts values and not rows. The cases with WITH
  // and with ORDER BY count(n) keep their argument too.
  for (const char* kept : {"MATCH (n) OPTIONAL MATCH (n)-[r]->(m) RETURN count(m)", "MATCH (n) RETURN count(DISTINCT n)",
                           "MATCH (n) WITH n RETURN count(n)", "MATCH (n) RETURN count(n) ORDER BY count(n)"}) {
    SCOPED_TRACE(kept);
    EXPECT_EQ(item(kept).find("Star"), std::string::npos);
  }
}

TEST(CountFusion, SecondaryLabelsBlockLabelBranches) {
  dir_graph::DirGraph graph;
  graph.has_secondary_labels = true;
  // Lists node 0 under B as a secondary label. The graph has no nodes, so this metadata alone
  // drives the results below.
  graph.secondary_labels[storage::InternedKey::from_name("B")] = {0};
  // A node may then carry both A and B, and adding up the counts of the two labels could count it
  // twice, so A|B stays unfused. Neither A nor C is a secondary label here, so that union still
  // fuses, while labels(n) is refused for the whole graph.
  expect_fused({{"MATCH (n:A|B) RETURN count(*)", "Match Return"},
                {"MATCH (n) RETURN labels(n), count(n)", "Match Return"},
                {"MATCH (n:A|C) RETURN count(*)", R"x(FusedCountLabelUnion(FusedCountLabelUnion { labels: ["A", "C"], alias: "count(*)" }))x"}},
               {"fuse_count_short_circuits"}, graph);
}

TEST(CountFusion, ATypePropertyShadowsTheTypeKey) {
  dir_graph::DirGraph graph;
  // Declares a property named label on Album. That is enough to keep grouping by n.type unfused,
  // whereas labels(n) does not read a property and still fuses.
  dir_graph::upsert_node_type_metadata(graph, "Album", {{"label", "String"}});
  expect_fused({{"MATCH (n) RETURN n.type, count(*)", "Match Return"},
                {"MATCH (n) RETURN labels(n), count(*)",
                 R"x(FusedCountByType(FusedCountByType { type_alias: "labels(n)", count_alias: "count(*)", type_as_list: true }))x"}},
               {"fuse_count_short_circuits"}, graph);
}

TEST(TopKFusion, Table) {
  // A sort key prints as "item 0" when it is a returned column and "no item" when it is computed
  // only for sorting, as n.bpm is. Without a NULLS clause, ascending puts nulls last and
  // descending puts them first. The node scan takes the WHERE in with it; the score fusions leave
  // Match in front. The vector score fuses only for a lone descending key with default nulls,
  // while text_bm25 also fuses ascending and records the direction in its key.
  expect_fused(
      {
          {"MATCH (n:Track) RETURN n.title AS t ORDER BY t LIMIT 5",
           R"x(FusedNodeScanTopK[where - keys PropertyAccess { variable: "n", property: "title" } asc last item 0 limit 5])x"},
          {"MATCH (n:Track) RETURN n.title ORDER BY n.bpm DESC LIMIT 3",
           R"x(FusedNodeScanTopK[where - keys PropertyAccess { variable: "n", property: "bpm" } desc first no item limit 3])x"},
          {"MATCH (n:Track) RETURN n.title AS t ORDER BY t + 1 LIMIT 5", "Match Return OrderBy Limit"},
          {"MATCH (n) WHERE n.x > 1 RETURN n ORDER BY n.y LIMIT 2",
           R"x(FusedNodeScanTopK[where Comparison { left: PropertyAccess { variable: "n", property: "x" }, operator: GreaterThan, right: Literal(Int64(1)) } keys PropertyAccess { variable: "n", property: "y" } asc last no item limit 2])x"},
          {"MATCH (n) RETURN count(n) AS c ORDER BY c LIMIT 2", "Match Return OrderBy Limit"},
          {"MATCH (n) RETURN toUpper(n.t) AS u ORDER BY u LIMIT 2", "Match Return OrderBy Limit"},
          {"MATCH (n) RETURN * ORDER BY n.x LIMIT 2", "Match Return OrderBy Limit"},
          {"MATCH (n) RETURN n ORDER BY n.x SKIP 1 LIMIT 2", "Match Return OrderBy Skip Limit"},
          {"MATCH (n) RETURN n, vector_score(n, $q) AS s ORDER BY s DESC LIMIT 10",
           "Match FusedVectorScoreTopK[item 1 limit 10]"},
          {"MATCH (n) RETURN n, vector_score(n, $q) AS s ORDER BY s LIMIT 10", "Match Return OrderBy Limit"},
          {"MATCH (n) RETURN n, vector_score(n, $q) AS s ORDER BY s DESC NULLS LAST LIMIT 10", "Match Return OrderBy Limit"},
          {"MATCH (n) RETURN n, vector_score(n, $q) AS s ORDER BY s DESC, n.title LIMIT 10", "Match Return OrderBy Limit"},
          {"MATCH (n) RETURN n, text_bm25(n, 'rock') AS s ORDER BY s ASC LIMIT 5",
           R"x(Match FusedTextBm25TopK[item 1 keys FunctionCall { name: "text_bm25", args: [Variable("n"), Literal(String("rock"))], distinct: false } asc last item 1 limit 5])x"},
      },
      {"fuse_node_scan_top_k", "fuse_vector_score_order_limit", "fuse_text_bm25_order_limit"});
  // The general fusion serves patterns with edges and replaces just Return, OrderBy and Limit. An
  // ascending vector score, refused by its own pass, ends up here with item 1 as the key. Grouped
  // counts and DISTINCT stay, because the limit applies to the finished groups and distinct rows
  // and not to the matched ones.
  expect_fused(
      {
          {"MATCH (n)-->(m) RETURN m.x AS x ORDER BY x DESC LIMIT 4",
           R"x(Match FusedOrderByTopK[keys PropertyAccess { variable: "m", property: "x" } desc first item 0 limit 4])x"},
          {"MATCH (n)-->(m) RETURN n.genre, count(*) AS c ORDER BY c LIMIT 5", "Match Return OrderBy Limit"},
          {"MATCH (n)-->(m) RETURN DISTINCT m.x AS x ORDER BY x LIMIT 4", "Match Return OrderBy Limit"},
          {"MATCH (n)-->(m) RETURN n, vector_score(n, $q) AS s ORDER BY s LIMIT 3",
           R"x(Match FusedOrderByTopK[keys FunctionCall { name: "vector_score", args: [Variable("n"), Parameter("q")], distinct: false } asc last item 1 limit 3])x"},
      },
      {"fuse_vector_score_order_limit", "fuse_order_by_top_k"});
}

// Country and Region are configured with a wkt property and no coordinate pair, City with the pair
// lat and lon and no wkt. Hence the first two can act as containers, and City only as a point to
// be tested.
dir_graph::DirGraph spatial_graph() {
  dir_graph::DirGraph graph;
  graph.spatial_configs["Country"] = schema::SpatialConfig{std::nullopt, "wkt", {}, {}};
  graph.spatial_configs["City"] = schema::SpatialConfig{std::pair{std::string("lat"), std::string("lon")}, std::nullopt, {}, {}};
  graph.spatial_configs["Region"] = schema::SpatialConfig{std::nullopt, "wkt", {}, {}};
  return graph;
}

TEST(SpatialFusion, Table) {
  // The part of the WHERE left once contains(c, p) has become the join; it has to survive in the
  // clause's remainder or the filter would be lost.
  const std::string population =
      R"x(Comparison { left: PropertyAccess { variable: "p", property: "population" }, operator: GreaterThan, right: Literal(Int64(1000)) })x";
  // This test comes from a WHERE that stands between two MATCH clauses, and it must be carried
  // into the same remainder.
  const std::string named =
      R"x(Comparison { left: PropertyAccess { variable: "c", property: "name" }, operator: Equals, right: Literal(String("x")) })x";
  // The order of the arguments of contains decides the roles, not the order in MATCH: swapping the
  // patterns gives the same join, swapping the arguments gives none. A Region is probed by
  // centroid(r), a City by its location. Two separate MATCH clauses fuse in the centroid form
  // only. An unlabelled or unnamed node, a property map, an edge in the pattern or one variable
  // used twice keeps the clauses apart.
  expect_fused(
      {
          {"MATCH (c:Country), (p:City) WHERE contains(c, p) RETURN c.name, p.name",
           "SpatialJoin[c:Country p:City location rest -] Return"},
          {"MATCH (p:City), (c:Country) WHERE contains(c, p) RETURN c.name", "SpatialJoin[c:Country p:City location rest -] Return"},
          {"MATCH (c:Country), (p:City) WHERE contains(p, c) RETURN c", "Match Where Return"},
          {"MATCH (c:Country), (p:City) WHERE contains(c, p) AND p.population > 1000 RETURN c",
           "SpatialJoin[c:Country p:City location rest " + population + "] Return"},
          {"MATCH (c:Country) MATCH (r:Region) WHERE contains(c, centroid(r)) RETURN c",
           "SpatialJoin[c:Country r:Region centroid rest -] Return"},
          {"MATCH (c:Country) MATCH (p:City) WHERE contains(c, p) RETURN c", "Match Match Where Return"},
          {"MATCH (c:Country) WHERE c.name = 'x' MATCH (r:Region) WHERE contains(c, centroid(r)) RETURN c",
           "SpatialJoin[c:Country r:Region centroid rest " + named + "] Return"},
          {"MATCH (c), (p:City) WHERE contains(c, p) RETURN c", "Match Where Return"},
          {"MATCH (:Country), (p:City) WHERE contains(c, p) RETURN p", "Match Where Return"},
          {"MATCH (c:Country {x: 1}), (p:City) WHERE contains(c, p) RETURN c", "Match Where Return"},
          {"MATCH (c:Country)-->(x), (p:City) WHERE contains(c, p) RETURN c", "Match Where Return"},
          {"MATCH (c:City), (p:Country) WHERE contains(c, p) RETURN c", "Match Where Return"},
          {"MATCH (c:Country), (p:City) WHERE contains(c, c) RETURN c", "Match Where Return"},
      },
      {"fuse_spatial_join"}, spatial_graph());
  // The pattern and test used here fuse in the table above; City being a secondary label as well
  // is what stops the join.
  dir_graph::DirGraph secondary = spatial_graph();
  secondary.has_secondary_labels = true;
  secondary.secondary_labels[storage::InternedKey::from_name("City")] = {0};
  expect_fused({{"MATCH (c:Country), (p:City) WHERE contains(c, p) RETURN c", "Match Where Return"}}, {"fuse_spatial_join"},
               secondary);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::planner
