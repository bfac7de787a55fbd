#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "stored_nodes_fixture.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

// Nodes of types with and without a spatial configuration, and a row binding each of them, for
// the tables of spatial argument resolution and the spatial functions.
namespace ombrel::graph::languages::cypher::executor::testing {

// Place and Site share one configuration; Spot and Region have none.
inline const std::vector<FixtureNode> kSpatialNodes = {
    // n: configured, with Int64 coordinates, an outline, named points and shapes ("p" is both)
    {"Place",
     Value::string("n"),
     Value::null(),
     {{"lat_deg", Value::int64(10)},
      {"lon_deg", Value::int64(20)},
      {"outline", Value::string("POLYGON((0 0,4 0,4 4,0 4,0 0))")},
      {"e_lat", Value::float64(1.5)},
      {"e_lon", Value::float64(2.5)},
      {"p_lat", Value::int64(7)},
      {"p_lon", Value::int64(8)},
      {"zone_wkt", Value::string("POINT(5 6)")},
      {"p_wkt", Value::string("POINT(9 9)")}}},
    // s: configured, but its latitude is text and it has no outline
    {"Site", Value::string("s"), Value::null(), {{"lat_deg", Value::string("10")}, {"lon_deg", Value::float64(20)}}},
    // w: an unparsable "geometry" passed over for a parsable "wkt"
    {"Spot", Value::string("w"), Value::null(),
     {{"geometry", Value::string("not wkt")}, {"wkt", Value::string("POINT(1 2)")}}},
    // c: a text "latitude" passed over for lat/lon, and a line under "geom"
    {"Spot", Value::string("c"), Value::null(),
     {{"latitude", Value::string("x")},
      {"longitude", Value::float64(1)},
      {"lat", Value::float64(3)},
      {"lon", Value::float64(4)},
      {"geom", Value::string("LINESTRING(0 0,2 2)")}}},
    // e: nothing spatial
    {"Spot", Value::string("e"), Value::null(), {{"colour", Value::string("red")}}},
    // r: a polygon only
    {"Region", Value::string("r"), Value::null(), {{"wkt_geometry", Value::string("POLYGON((0 0,2 0,2 2,0 2,0 0))")}}},
    // q: a polygon only, far from r
    {"Region", Value::string("q"), Value::null(),
     {{"wkt_geometry", Value::string("POLYGON((10 10,12 10,12 12,10 12,10 10))")}}},
};

inline void configure_spatial_types(DirGraph& graph) {
  schema::SpatialConfig config;
  config.location = {"lat_deg", "lon_deg"};
  config.geometry = "outline";
  config.points = {{"entrance", {"e_lat", "e_lon"}}, {"p", {"p_lat", "p_lon"}}};
  config.shapes = {{"zone", "zone_wkt"}, {"p", "p_wkt"}};
  graph.spatial_configs.emplace("Place", config);
  graph.spatial_configs.emplace("Site", config);
}

// Each node under its id, a vanished node, a projected map and a projected Point.
inline ResultRow spatial_row() {
  ResultRow row;
  const char* names[] = {"n", "s", "w", "c", "e", "r", "q"};
  for (std::uint32_t i = 0; i < std::size(names); ++i) row.nodes.insert(names[i], i);
  row.nodes.insert("gone", 99);
  row.projected.insert("m", Value::map(datatypes::PropMap::from_pairs({{"latitude", Value::int64(1)}, {"longitude", Value::int64(2)}})));
  row.projected.insert("pv", Value::point(1, 2));
  return row;
}

// The nodes on one storage, an executor over them and the row.
struct SpatialGraph {
  explicit SpatialGraph(StoredAs storage) : stored(storage, kSpatialNodes, {}, configure_spatial_types) {}

  StoredGraph stored;
  QueryParams params;
  CypherExecutor executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  ResultRow row = spatial_row();
};

}  // namespace ombrel::graph::languages::cypher::executor::testing
