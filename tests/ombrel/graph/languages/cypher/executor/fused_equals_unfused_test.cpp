/*
 * Runs queries with a planner pass on and off and requires the same rows from both plans. Each
 * case names one pass, which rows() disables for the reference run before it turns the result into
 * lines of text. The plan is also built apart from execution and searched for the expected
 * clauses, since equal rows alone would not show that the pass did anything. A second test does
 * the same for ORDER BY with SKIP and LIMIT. Both run over one small graph in three storage forms.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stored_nodes_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using testing::FixtureEdge;
using testing::FixtureNode;
using testing::StoredAs;
using testing::StoredGraph;

// The id goes in twice, as id and as title, so a whole node shown by its title can be told by its
// id.
FixtureNode fused_node(const char* type, const char* id, std::vector<std::pair<std::string, Value>> properties) {
  return {type, Value::string(id), Value::string(id), std::move(properties)};
}

// A nodes with R peers among the B nodes (a3 has none, b0 -R-> b1 continues a path), two
// overlapping zones, spots (located) inside one, inside both, on a border and outside, and
// parcels (shaped) whose centroids lie in one zone, in both and in none.
const std::vector<FixtureNode> kFusedNodes = {
    fused_node("A", "a0", {{"k", Value::int64(2)}}),
    fused_node("A", "a1", {{"k", Value::int64(1)}}),
    fused_node("A", "a2", {{"k", Value::int64(2)}}),
    fused_node("A", "a3", {{"k", Value::int64(3)}}),
    fused_node("B", "b0", {}),
    fused_node("B", "b1", {}),
    fused_node("B", "b2", {}),
    fused_node("Zone", "za", {{"outline", Value::string("POLYGON((0 0,4 0,4 4,0 4,0 0))")}, {"rank", Value::int64(1)}}),
    fused_node("Zone", "zb", {{"outline", Value::string("POLYGON((2 2,6 2,6 6,2 6,2 2))")}, {"rank", Value::int64(2)}}),
    fused_node("Spot", "in_a", {{"lat", Value::float64(1)}, {"lon", Value::float64(1)}}),
    fused_node("Spot", "in_both", {{"lat", Value::float64(3)}, {"lon", Value::float64(3)}}),
    fused_node("Spot", "on_edge", {{"lat", Value::float64(0)}, {"lon", Value::float64(2)}}),
    fused_node("Spot", "outside", {{"lat", Value::float64(10)}, {"lon", Value::float64(10)}}),
    fused_node("Parcel", "p_b", {{"shape", Value::string("POLYGON((4.5 4.5,5.5 4.5,5.5 5.5,4.5 5.5,4.5 4.5))")}}),
    fused_node("Parcel", "p_both", {{"shape", Value::string("POLYGON((2.5 2.5,3.5 2.5,3.5 3.5,2.5 3.5,2.5 2.5))")}}),
    fused_node("Parcel", "p_out", {{"shape", Value::string("POLYGON((8 8,9 8,9 9,8 9,8 8))")}}),
};
// Endpoints are positions in kFusedNodes (0 to 3 are a0 to a3, 4 to 6 are b0 to b2), so a node
// inserted ahead of them shifts the edges. Over one R step a0 has two peers and a1 and a2 one
// each; over R*1..2 a0 counts three paths, because b0 leads on to b1.
const std::vector<FixtureEdge> kFusedEdges = {
    {0, 4, "R", {}}, {0, 5, "R", {}}, {1, 6, "R", {}}, {2, 4, "R", {}}, {4, 5, "R", {}},
};

// Tells the graph which properties hold the geometry or location of each type. The names must
// match those given to the nodes: outline for zones, shape for parcels, lat and lon for spots.
void configure_fused_graph(DirGraph& graph) {
  testing::index_node_types(graph);
  schema::SpatialConfig zone;
  zone.geometry = "outline";
  graph.spatial_configs.emplace("Zone", zone);
  schema::SpatialConfig spot;
  // Latitude comes first here, while the WKT outlines put x first: on_edge, with lat 0 and lon 2,
  // is the point (2 0) on the lower border of za.
  spot.location = {"lat", "lon"};
  graph.spatial_configs.emplace("Spot", spot);
  schema::SpatialConfig parcel;
  parcel.geometry = "shape";
  graph.spatial_configs.emplace("Parcel", parcel);
}

struct FusedCase {
  const char* query;
  const char* pass;  // the fusion pass that builds the fused form
  bool (*fused)(const ast::CypherQuery&);
  // When true, rows are compared in the order they arrive. The DISTINCT cases and the CASE case
  // set it without an ORDER BY, so for them the order of the groups has to match too.
  bool ordered = false;  // the query orders its rows
};

// Looks through the query's own clause list and no deeper. Each instance is a plain function, so
// its address fits the pointer in FusedCase.
template <class Form>
bool plan_has(const ast::CypherQuery& query) {
  return std::ranges::any_of(query.clauses, [](const ast::Clause& c) { return std::holds_alternative<Form>(c.form); });
}

// a3 has no peer and so separates the two counts: count(m) is 0, count(*) is 1. For s = count(m) *
// 2 + count(*), a0 gets 2 * 2 + 2 = 6, a1 and a2 get 3, and a3 gets 1, which WHERE s > 1 removes.
// With z.rank < s.lat only in_both is left, once per zone: in_a has lat 1 against za's rank 1.
const FusedCase kFusedCases[] = {
    {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(m) RETURN a.k AS k, count(*) AS c, count(m) AS n",
     "fuse_optional_match_aggregate", plan_has<ast::FusedOptionalMatchAggregate>},
    {"MATCH (a:A) OPTIONAL MATCH (a)-[:R*1..2]->(m) WITH a, count(m) AS n RETURN a.id AS id, n ORDER BY n DESC, id",
     "fuse_optional_match_aggregate", plan_has<ast::FusedOptionalMatchAggregate>, true},
    {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(m) WITH a, count(m) * 2 + count(*) AS s WHERE s > 1 RETURN a.id, s",
     "fuse_optional_match_aggregate", plan_has<ast::FusedOptionalMatchAggregate>},
    {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(m) WITH a, count(m) AS n RETURN a, n", "fuse_optional_match_aggregate",
     plan_has<ast::FusedOptionalMatchAggregate>},
    {"MATCH (a:A)-[:R]->(b) OPTIONAL MATCH (b)-[:R]->(c) WITH a, count(c) AS n, count(*) AS rows RETURN a, n, rows",
     "fuse_optional_match_aggregate", plan_has<ast::FusedOptionalMatchAggregate>},
    {"MATCH (x:A) WITH collect(x) AS xs UNWIND xs AS a OPTIONAL MATCH (a)-[:R]->(m) WITH a, count(m) AS n RETURN a, n",
     "fuse_optional_match_aggregate", plan_has<ast::FusedOptionalMatchAggregate>},
    {"MATCH (z:Zone), (s:Spot) WHERE contains(z, s) RETURN z.id AS z, s.id AS s", "fuse_spatial_join",
     plan_has<ast::SpatialJoin>},
    {"MATCH (z:Zone), (s:Spot) WHERE contains(z, s) AND z.rank < s.lat RETURN z.id AS z, s.id AS s", "fuse_spatial_join",
     plan_has<ast::SpatialJoin>},
    {"MATCH (z:Zone) MATCH (p:Parcel) WHERE contains(z, centroid(p)) RETURN z.id AS z, p.id AS p", "fuse_spatial_join",
     plan_has<ast::SpatialJoin>},
    {"MATCH (n) RETURN count(n) AS c", "fuse_count_short_circuits", plan_has<ast::FusedCountAll>},
    {"MATCH (n:A) RETURN count(n) AS c", "fuse_count_short_circuits", plan_has<ast::FusedCountTypedNode>},
    {"MATCH ()-[r:R]->() RETURN count(r) AS c", "fuse_count_short_circuits", plan_has<ast::FusedCountTypedEdge>},
    {"MATCH (n) RETURN labels(n) AS t, count(*) AS c", "fuse_count_short_circuits", plan_has<ast::FusedCountByType>},
    {"MATCH ()-[r]->() RETURN type(r) AS t, count(*) AS c", "fuse_count_short_circuits",
     plan_has<ast::FusedCountEdgesByType>},
    {"MATCH (a:A)-[:R]->(b) RETURN a.id AS id, count(*) AS c", "fuse_match_return_aggregate",
     plan_has<ast::FusedMatchReturnAggregate>},
    {"MATCH (p)-[:R]->(g) WITH g, count(p) AS n RETURN g.id AS g, n", "fuse_match_with_aggregate",
     plan_has<ast::FusedMatchWithAggregate>},
    {"MATCH (n:A) RETURN n.k AS k, count(*) AS c", "fuse_node_scan_aggregate", plan_has<ast::FusedNodeScanAggregate>},
    {"MATCH (n:A) RETURN DISTINCT n.k AS k", "fuse_node_scan_aggregate", plan_has<ast::FusedNodeScanAggregate>, true},
    {"MATCH (n:A) RETURN CASE WHEN n.k < 2 THEN 'low' WHEN n.k >= 3 THEN 'high' END AS band, count(*) AS c",
     "fuse_node_scan_aggregate", plan_has<ast::FusedNodeScanAggregate>, true},
    {"MATCH (n:A) WHERE n.k > 1 RETURN DISTINCT n.k % 2 AS odd, n.id IS NULL AS unnamed", "fuse_node_scan_aggregate",
     plan_has<ast::FusedNodeScanAggregate>, true},
    {"MATCH (n:A) RETURN n.id AS id ORDER BY n.k DESC, n.id LIMIT 2", "fuse_node_scan_top_k",
     plan_has<ast::FusedNodeScanTopK>, true},
};

class FusedEqualsUnfused : public ::testing::TestWithParam<StoredAs> {
 protected:
  std::expected<std::vector<std::string>, std::string> rows(const FusedCase& c, bool fuse) {
    const planner::DisabledPasses disabled = {c.pass};
    session::ExecuteOptions options;
    // options points to the local set, which therefore has to live until execute_read returns.
    // With fuse true the default options stand.
    if (!fuse) options.disabled_passes = &disabled;
    auto outcome = session::execute_read(stored_.graph(), c.query, options);
    if (!outcome) return std::unexpected(outcome.error().message());
    std::vector<std::string> lines;
    for (const auto& row : outcome->result.rows) {
      std::string line;
      for (const Value& value : row) {
        line += datatypes::debug_string(value);
        line += ' ';
      }
      lines.push_back(std::move(line));
    }
    // Two plans may deliver the same rows in different orders. Sorting keeps duplicates, so the
    // number of equal rows still has to agree.
    if (!c.ordered) std::ranges::sort(lines);
    return lines;
  }

  // Built anew for each test instance. GetParam works in a member initializer because gtest sets
  // the parameter before it constructs the fixture.
  StoredGraph stored_{GetParam(), kFusedNodes, kFusedEdges, configure_fused_graph};
};

TEST_P(FusedEqualsUnfused, EachFusedFormGivesTheRowsOfTheClausesItStandsFor) {
  const QueryParams params;
  for (const FusedCase& c : kFusedCases) {
    ast::CypherQuery planned = cypher::testing::parsed_query(c.query);
    // Plans with no pass disabled; the result serves only the check of the plan's form, as rows()
    // starts again from the query text.
    planner::optimize_with_disabled(planned, stored_.graph(), params, planner::empty_disabled_set());
    EXPECT_TRUE(c.fused(planned)) << c.query << ": the planner fuses it";
    auto fused = rows(c, true);
    auto unfused = rows(c, false);
    ASSERT_TRUE(fused.has_value()) << c.query << ": " << fused.error();
    ASSERT_TRUE(unfused.has_value()) << c.query << ": " << unfused.error();
    // Two empty results would be equal and prove nothing.
    EXPECT_FALSE(fused->empty()) << c.query;
    EXPECT_EQ(*fused, *unfused) << c.query;
  }
}

// Whether the plan sorts every row and then skips: an ORDER BY directly followed by a SKIP.
bool sorts_all_then_skips(const ast::CypherQuery& query) {
  // Written as i + 1 < size() because size() - 1 would wrap around for a query without clauses.
  for (std::size_t i = 0; i + 1 < query.clauses.size(); ++i) {
    if (std::holds_alternative<ast::OrderByClause>(query.clauses[i].form) &&
        std::holds_alternative<ast::SkipClause>(query.clauses[i + 1].form)) {
      return true;
    }
  }
  return false;
}

// With the pass on, no plan may have an ORDER BY directly followed by a SKIP; with it off, each
// plan must. Both have to give the same rows in the same order.
TEST_P(FusedEqualsUnfused, SkipWithLimitKeepsTheRowsOfTheFullSort) {
  // Each ordering ends in a key that breaks all ties, so one order is right: a0 and a2 share k = 2
  // and are told apart by id. The first query sorts to a3, a0, a2, a1 and gives a0, a2. SKIP 3
  // LIMIT 5 reaches past the four rows and gives a3 alone.
  const char* const queries[] = {
      "MATCH (n:A) RETURN n.id AS id ORDER BY n.k DESC, n.id SKIP 1 LIMIT 2",
      "MATCH (n:A) RETURN n.id AS id ORDER BY n.k, n.id SKIP 0 LIMIT 3",
      "MATCH (n:A) RETURN n.id AS id ORDER BY n.k, n.id SKIP 3 LIMIT 5",
      "MATCH (a:A)-[:R]->(b) RETURN a.id AS a, b.id AS b ORDER BY b.id DESC, a.id SKIP 1 LIMIT 3",
      "MATCH (a:A)-[:R]->(b) RETURN b.id AS b, count(*) AS c ORDER BY c DESC, b SKIP 1 LIMIT 1",
      "MATCH (n:A) WITH n ORDER BY n.k DESC, n.id SKIP 2 LIMIT 1 RETURN n.id AS id",
  };
  for (const char* query : queries) {
    ast::CypherQuery planned = cypher::testing::parsed_query(query);
    planner::optimize_with_disabled(planned, stored_.graph(), {}, planner::empty_disabled_set());
    EXPECT_FALSE(sorts_all_then_skips(planned)) << query << ": the ordering keeps only its top rows";
    // The check has the opposite sense to the cases above: it holds for the plan with the pass
    // disabled. The final true keeps rows() from sorting, which would hide a wrong order.
    const FusedCase c{query, "widen_limit_over_skip", sorts_all_then_skips, true};
    ast::CypherQuery reference = cypher::testing::parsed_query(query);
    planner::optimize_with_disabled(reference, stored_.graph(), {}, {c.pass});
    EXPECT_TRUE(c.fused(reference)) << query << ": the reference sorts every row";
    auto top = rows(c, true);
    auto sorted = rows(c, false);
    ASSERT_TRUE(top.has_value()) << query << ": " << top.error();
    ASSERT_TRUE(sorted.has_value()) << query << ": " << sorted.error();
    // Guards against a SKIP that leaves nothing to compare.
    EXPECT_FALSE(sorted->empty()) << query;
    EXPECT_EQ(*top, *sorted) << query;
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, FusedEqualsUnfused,
                         ::testing::Values(StoredAs::OwnMap, StoredAs::Columnar, StoredAs::MappedBase),
                         [](const auto& info) {
                           // The names become part of the test names and must differ from one
                           // another; MappedBase is what remains for Mapped.
                           if (info.param == StoredAs::Columnar) return std::string("Columns");
                           return std::string(info.param == StoredAs::OwnMap ? "Memory" : "Mapped");
                         });

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
