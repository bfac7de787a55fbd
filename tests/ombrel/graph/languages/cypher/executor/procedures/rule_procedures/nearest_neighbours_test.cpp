/*
 * Runs execute_om_knn over eight small nodes and compares its rows, or its error text, with what
 * each case expects. configure_places makes Place searchable by coordinates or by shape, and
 * knn_params builds a call around a fixed query point. neighbours flattens the rows into the same
 * text form that distance_row computes through geodesic_distance, so no expected distance between
 * separate points is typed in by hand. The ranking test repeats over three storages, while the
 * tests on errors, aliases and stops use OwnMap.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/nearest_neighbours.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/stored_nodes_fixture.hpp"
#include "ombrel/graph/features/spatial/centroid.hpp"
#include "ombrel/graph/features/spatial/geodesic_measures.hpp"
#include "rule_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {
namespace {

using namespace testing;
using executor::testing::FixtureNode;
using executor::testing::StoredAs;
using executor::testing::StoredGraph;

constexpr double kQueryLat = 59.9;
constexpr double kQueryLon = 10.7;
// WKT puts x before y, so longitude runs from 12 to 14 and latitude from 60 to 62; the first point
// is repeated to close the ring.
constexpr const char* kSquare = "POLYGON((12 60,14 60,14 62,12 62,12 60))";

// Place positions: 0 at the query point; 1 (Int64) and 7 (Float64) both at (60, 11); 2 a
// String latitude; 3 a square's centroid only; 4 malformed WKT only; 5 at (0, 0); 6 a Spot,
// a type without spatial configuration.
const std::vector<FixtureNode> kKnnPlaces = {
    {"Place", Value::string("p0"), Value::null(), {{"lat", Value::float64(kQueryLat)}, {"lon", Value::float64(kQueryLon)}}},
    {"Place", Value::string("p1"), Value::null(), {{"lat", Value::int64(60)}, {"lon", Value::int64(11)}}},
    {"Place", Value::string("p2"), Value::null(), {{"lat", Value::string("59.9")}, {"lon", Value::float64(kQueryLon)}}},
    {"Place", Value::string("p3"), Value::null(), {{"shape", Value::string(kSquare)}}},
    {"Place", Value::string("p4"), Value::null(), {{"shape", Value::string("POLYGON((12 60,14")}}},
    {"Place", Value::string("p5"), Value::null(), {{"lat", Value::float64(0)}, {"lon", Value::float64(0)}}},
    {"Spot", Value::string("s6"), Value::null(), {{"lat", Value::float64(kQueryLat)}, {"lon", Value::float64(kQueryLon)}}},
    {"Place", Value::string("p7"), Value::null(), {{"lat", Value::float64(60)}, {"lon", Value::float64(11)}}},
};

// Passed to StoredGraph as its setup hook. Only Place gets a spatial entry, and it names both a
// coordinate pair and a geometry property, so node 3 can be placed by its shape although it has no
// lat or lon.
void configure_places(DirGraph& graph) {
  executor::testing::index_node_types(graph);
  schema::SpatialConfig config;
  config.location = {"lat", "lon"};
  config.geometry = "shape";
  graph.spatial_configs.emplace("Place", config);
}

// Callers add nothing but k, so no key is given twice; a case with other coordinates or another
// type builds its whole map with rule_params_of.
CallParams knn_params(std::vector<std::pair<std::string, Value>> more = {}) {
  std::vector<std::pair<std::string, Value>> pairs = {{"lat", Value::float64(kQueryLat)},
                                                       {"lon", Value::float64(kQueryLon)},
                                                       {"target_type", Value::string("Place")}};
  for (auto& pair : more) pairs.push_back(std::move(pair));
  return rule_params_of(std::move(pairs));
}

// "node:distance" per row, the distance in metres to the millimetre.
std::vector<std::string> neighbours(const std::vector<ResultRow>& rows) {
  std::vector<std::string> shown;
  for (const ResultRow& row : rows) {
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a vector.
    EXPECT_EQ(row.nodes.entries.size(), 1u);
    const Value* distance = row.projected.get("distance_m");
    EXPECT_TRUE(distance != nullptr && distance->is(datatypes::Kind::Float64));
    // A row without a distance shows as -1.000, which no real distance equals, so the comparison
    // fails without a null pointer being read.
    shown.push_back(fmt::format("{}:{:.3f}", row.nodes.entries[0].second, distance ? distance->as_float64() : -1));
  }
  return shown;
}

// Must keep the same format as neighbours, as the two are compared as strings. Node 0 lies on the
// query point and gives "0:0.000".
std::string distance_row(std::uint32_t node, double lat, double lon) {
  return fmt::format("{}:{:.3f}", node, features::spatial::geodesic_distance(kQueryLat, kQueryLon, lat, lon));
}

TEST(NearestNeighbours, NearestFirstHigherIndexFirstAmongEquals) {
  const auto centroid = features::spatial::wkt_centroid(kSquare);
  ASSERT_TRUE(centroid.has_value());
  // Nodes 7 and 1 share one point, so their distances tie and the higher index comes first. Node 2
  // drops out for its String latitude, node 4 for its unreadable shape and node 6 for its type.
  // That leaves five rows, fewer than the default k of 10.
  const std::vector<std::string> every = {distance_row(0, kQueryLat, kQueryLon), distance_row(7, 60, 11),
                                          distance_row(1, 60, 11), distance_row(3, centroid->lat, centroid->lon),
                                          distance_row(5, 0, 0)};
  const auto node = yields_of({{"node", ""}, {"distance_m", ""}});
  // A numeric k is cut to a whole number and raised to at least 1: 2.9 gives 2, hence nodes 0 and
  // 7, while 0 and -3 both give node 0 alone. A String k is ignored rather than refused, so "2"
  // still returns all five rows.
  const struct {
    const char* name;
    CallParams params;
    std::vector<std::string> rows;
  } cases[] = {
      {"k absent is 10", knn_params(), every},
      {"k 10^12 gives every positioned node", knn_params({{"k", Value::int64(1'000'000'000'000)}}), every},
      {"k 0 is 1", knn_params({{"k", Value::int64(0)}}), {every[0]}},
      {"k -3 is 1", knn_params({{"k", Value::int64(-3)}}), {every[0]}},
      {"k 2.9 is 2", knn_params({{"k", Value::float64(2.9)}}), {every[0], every[1]}},
      {"a String k is 10", knn_params({{"k", Value::string("2")}}), every},
      {"Int64 coordinates", rule_params_of({{"lat", Value::int64(0)}, {"lon", Value::int64(0)},
                                            {"target_type", Value::string("Place")}, {"k", Value::int64(1)}}),
       {"5:0.000"}},
  };
  // The same expected rows serve each storage, so neither the ranking nor the order of ties may
  // depend on how properties are stored.
  for (const StoredAs storage : {StoredAs::OwnMap, StoredAs::Columnar, StoredAs::Disk}) {
    SCOPED_TRACE(executor::testing::stored_as_name(storage));
    StoredGraph fixture(storage, kKnnPlaces, {}, configure_places);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const RuleRows rows = execute_om_knn(fixture.graph(), c.params, node, RuleGuard{});
      ASSERT_TRUE(rows.has_value()) << rows.error();
      EXPECT_EQ(neighbours(*rows), c.rows);
    }
  }
}

TEST(NearestNeighbours, RefusesBadParametersAndUnknownTypes) {
  StoredGraph fixture(StoredAs::OwnMap, kKnnPlaces, {}, configure_places);
  const auto both = yields_of({{"node", ""}, {"distance_m", ""}});
  // The first case gives neither lon nor target_type, yet the error is about lat, so the type of
  // lat is checked before the absence of the others is reported. In the yield case the message
  // lists the column name "node", not its alias "n".
  const struct {
    const char* name;
    CallParams params;
    std::vector<ast::YieldItem> yields;
    std::string error;
  } cases[] = {
      {"a String latitude", rule_params_of({{"lat", Value::string("59.9")}}), both,
       "CALL om_knn: parameter 'lat' must be numeric, got String(\"59.9\")"},
      {"no longitude", rule_params_of({{"lat", Value::float64(1)}, {"target_type", Value::string("Place")}}), both,
       "CALL om_knn: missing required parameter 'lon'. Accepted parameters \u2014 required: [lat, lon, target_type], "
       "optional: [k]."},
      {"no target_type", rule_params_of({{"lat", Value::float64(1)}, {"lon", Value::int64(2)}}), both,
       "CALL om_knn: missing required parameter 'target_type'. Use map syntax \u2014 e.g. CALL om_knn({target_type: "
       "'X'}). Accepted parameters \u2014 required: [lat, lon, target_type], optional: [k]."},
      {"distance not yielded", knn_params(), yields_of({{"node", "n"}}),
       "CALL om_knn: must YIELD 'distance_m'. Got [\"node\"]."},
      {"an unknown type", rule_params_of({{"lat", Value::int64(1)}, {"lon", Value::int64(2)},
                                          {"target_type", Value::string("Nope")}}),
       both, "Type 'Nope' has no nodes in this graph"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleRows rows = execute_om_knn(fixture.graph(), c.params, c.yields, RuleGuard{});
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), c.error);
  }
}

// Node 6 is a Spot exactly at the query point, so distance cannot explain the empty result. An
// existing type without configuration succeeds with no rows, whereas a type without nodes is an
// error.
TEST(NearestNeighbours, ATypeWithoutSpatialConfigurationHasNoNeighbours) {
  StoredGraph fixture(StoredAs::OwnMap, kKnnPlaces, {}, configure_places);
  const RuleRows rows = execute_om_knn(
      fixture.graph(), rule_params_of({{"lat", Value::float64(kQueryLat)}, {"lon", Value::float64(kQueryLon)},
                                       {"target_type", Value::string("Spot")}}),
      yields_of({{"distance_m", "d"}, {"node", "n"}}), RuleGuard{});
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_TRUE(rows->empty());
}

TEST(NearestNeighbours, AliasesNameTheColumns) {
  StoredGraph fixture(StoredAs::OwnMap, kKnnPlaces, {}, configure_places);
  const RuleRows rows =
      execute_om_knn(fixture.graph(), knn_params({{"k", Value::int64(1)}}),
                     yields_of({{"distance_m", "d"}, {"node", "n"}}), RuleGuard{});
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  // The node is bound in nodes and the distance in projected, each under its alias. Both lookups
  // return a pointer, which is checked before it is read.
  ASSERT_NE(rows->front().nodes.get("n"), nullptr);
  EXPECT_EQ(*rows->front().nodes.get("n"), 0u);
  const Value* distance = rows->front().projected.get("d");
  ASSERT_NE(distance, nullptr);
  ASSERT_TRUE(distance->is(datatypes::Kind::Float64));
  // Exact equality holds because node 0 has the very coordinates of the query.
  EXPECT_EQ(distance->as_float64(), 0.0);
}

// The flag is already set when the call begins, and the null second argument leaves the guard
// without a budget, so the stop has to come from the interrupt. The run must then return the stop
// text instead of a partial list.
TEST(NearestNeighbours, StopsBeforeAnyRow) {
  StoredGraph fixture(StoredAs::OwnMap, kKnnPlaces, {}, configure_places);
  const std::atomic<bool> cancelled{true};
  for (const RuleStop& stop : rule_stops(cancelled)) {
    SCOPED_TRACE(stop.name);
    const RuleRows rows = execute_om_knn(fixture.graph(), knn_params(), yields_of({{"node", ""}, {"distance_m", ""}}),
                                         RuleGuard(stop.interrupt, nullptr, "om_knn"));
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), stop.expected);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
