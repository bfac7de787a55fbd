/*
 * Evaluates spatial calls as query text against the SpatialGraph fixture and compares the printed
 * result or error. One table goes from argument counts through the resolution of nodes, points and
 * WKT to the results, and a few checks that need more than a fixed text follow it. Measured values
 * and combined shapes are expected from direct calls to the geo functions, so those rows test
 * argument handling and dispatch rather than the geometry itself.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/spatial.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "../expression/expression_fixture.hpp"
#include "../spatial_nodes_fixture.hpp"
#include "ombrel/graph/features/spatial/geodesic_measures.hpp"
#include "ombrel/graph/features/spatial/set_operations.hpp"
#include "ombrel/graph/features/spatial/wkt_reader.hpp"
#include "ombrel/graph/features/spatial/wkt_writer.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;
namespace geo = features::spatial;

// Expected values are printed by debug_string too, so no row has to spell out the digits of a
// float.
std::string spatial_float(double x) { return datatypes::debug_string(Value::float64(x)); }
std::string spatial_point(double lat, double lon) { return datatypes::debug_string(Value::point(lat, lon)); }
std::string spatial_text(const std::string& text) { return datatypes::debug_string(Value::string(text)); }

// Takes the value without checking first, so the text must be valid WKT.
geo::Geometry parsed_wkt_of(std::string_view text) { return geo::parse_wkt(text).value(); }

// intersects() answers this when either argument does not resolve; in the same situation
// contains() gives false and distance() gives Null.
constexpr const char* kUnresolved =
    "error: spatial argument did not resolve to a geometry or point. Either pass column_types={'<col>': "
    "'geometry'} (or 'location.lat'/'location.lon') during add_nodes(), or store the data under a conventional "
    "property name (wkt_geometry, geometry, geom, or wkt for WKT; latitude+longitude or lat+lon for points).";
// Expected where a geom_ function gets a number or a map, and also for an empty list given to
// geom_convex_hull. geom_length(null) is Null instead.
constexpr const char* kNotGeometry = "error: expected a WKT string, Point, or spatial node/property";
// WKT writes longitude before latitude, the reverse of point(lat, lon). The ring repeats its first
// corner to close.
constexpr const char* kSquareWkt = "POLYGON((0 0,2 0,2 2,0 2,0 0))";

TEST(SpatialFunctions, Table) {
  SpatialGraph fixture(StoredAs::OwnMap);
  // The single quotes make the WKT a string literal of the query language.
  const std::string square = "'" + std::string(kSquareWkt) + "'";
  // Texts are compared, so every hull row must yield this ring with the same starting corner and
  // direction, however its inputs were passed.
  const std::string hull = spatial_text("POLYGON((0 0,1 0,0 1,0 0))");
  // The second square is the first one moved by 1 in longitude, so the two overlap between
  // longitudes 1 and 2.
  const std::string square_union = spatial_text(geo::write_wkt(
      geo::geometry_union(parsed_wkt_of(kSquareWkt), parsed_wkt_of("POLYGON((1 0,3 0,3 2,1 2,1 0))")).value()));
  // Difference depends on the order: the moved square comes first, as in the row that uses this,
  // and the strip between longitudes 2 and 3 is left.
  const std::string square_difference = spatial_text(geo::write_wkt(
      geo::geometry_difference(parsed_wkt_of("POLYGON((1 0,3 0,3 2,1 2,1 0))"), parsed_wkt_of(kSquareWkt)).value()));
  // Also expected for the ring written in the opposite direction, so the area must not depend on
  // winding.
  const std::string square_area = spatial_float(geo::geometry_area_m2(parsed_wkt_of(kSquareWkt)).value());
  // The queries mix two coordinate orders. point(1, 3) is latitude 1 and longitude 3, outside a
  // square that ends at 2, and in the hull rows point(1, 0) is the same place as POINT(0 1). The
  // hull passes over null, unreadable text and numbers among several inputs.
  struct Case {
    std::string text;
    std::string expected;
  };
  // Several rows fix which check comes first. contains(null, $missing) is false and
  // geom_intersection(null, $missing) is Null, so the second argument is not read, whereas
  // distance(n, $missing) goes on to it and reports the parameter. Node n counts as a point at
  // (10, 20) for distance() but as a geometry for contains(). Text that is not WKT gives Null from
  // area() but an error from geom_length().
  const Case cases[] = {
      // argument counts, checked before any argument is read
      {"point($missing)", "error: point() requires 2 arguments: lat, lon"},
      {"distance(1, 2, 3)", "error: distance() requires 2 (Point, Point) or 4 (lat1, lon1, lat2, lon2) arguments"},
      {"contains(1)", "error: contains() requires 2 arguments"},
      {"intersects(1, 2, 3)", "error: intersects() requires 2 arguments"},
      {"centroid()", "error: centroid() requires 1 argument"},
      {"area(1, 2)", "error: area() requires 1 argument"},
      {"perimeter()", "error: perimeter() requires 1 argument"},
      {"latitude()", "error: latitude() requires 1 argument"},
      {"longitude(1, 2)", "error: longitude() requires 1 argument"},
      {"geom_length()", "error: geom_length() requires 1 argument"},
      {"geom_is_valid(1, 2)", "error: geom_is_valid() requires 1 argument"},
      {"geom_buffer('POINT(0 0)')", "error: geom_buffer() requires 2 arguments: (geom, meters)"},
      {"geom_union('POINT(0 0)')", "error: geom_union() requires 2 arguments: (g1, g2)"},
      {"geom_intersection()", "error: geom_intersection() requires 2 arguments: (g1, g2)"},
      {"geom_difference(1, 2, 3)", "error: geom_difference() requires 2 arguments: (g1, g2)"},
      {"geom_convex_hull()", "error: geom_convex_hull() requires at least 1 argument"},
      // point, latitude, longitude
      {"point(1, 2)", spatial_point(1, 2)},
      {"point(100, 500)", spatial_point(100, 500)},
      {"point('1', 2)", "error: point(): lat must be numeric"},
      {"point(null, 2)", "error: point(): lat must be numeric"},
      {"point(1, 'x')", "error: point(): lon must be numeric"},
      {"point($missing, 'x')", "error: Missing parameter: $missing"},
      {"latitude(point(10, 20))", spatial_float(10)},
      {"longitude(point(10, 20))", spatial_float(20)},
      {"latitude(null)", "error: latitude() requires a Point argument"},
      {"latitude(n)", "error: latitude() requires a Point argument"},
      {"longitude('POINT(1 2)')", "error: longitude() requires a Point argument"},
      // distance: point-first resolution, Null for what does not resolve
      {"distance(0, 0, 'a', 1)", "error: distance(): args must be numeric"},
      {"distance(point(0, 0), null)", "Null"},
      {"distance(e, n)", "Null"},
      {"distance(n, $missing)", "error: Missing parameter: $missing"},
      {"distance({latitude: 1, longitude: 2}, point(0, 0))", "Null"},
      {"distance(n, c)", spatial_float(geo::geodesic_distance(10, 20, 3, 4))},
      {"distance(r, q)", spatial_float(geo::geodesic_distance(1, 1, 11, 11))},
      {"distance(point(0, 0), 'POINT(1 0)')", spatial_float(geo::geodesic_distance(0, 0, 0, 1))},
      {"distance('POINT(1 0)', point(0, 0))", spatial_float(geo::geodesic_distance(0, 0, 0, 1))},
      {"distance('MULTIPOLYGON(((0 0,2 0,2 2,0 2,0 0)))', 'MULTIPOLYGON(((1 1,3 1,3 3,1 3,1 1)))')",
       spatial_float(0)},
      // contains
      {"contains(null, point(0, 0))", "Boolean(false)"},
      {"contains(null, $missing)", "Boolean(false)"},
      {"contains(point(0, 0), point(0, 0))", "error: contains(): first arg must be a geometry, not a point"},
      {"contains(" + square + ", point(1, 1))", "Boolean(true)"},
      {"contains(" + square + ", point(1, 3))", "Boolean(false)"},
      {"contains(" + square + ", e)", "Boolean(false)"},
      {"contains(n, point(2, 1))", "Boolean(true)"},
      {"contains(n, r)", "Boolean(true)"},
      {"contains(n, q)", "Boolean(false)"},
      {"contains(n, r.geometry)", "Boolean(true)"},
      {"contains(n.geometry, 'LINESTRING(1 1,2 2)')", "Boolean(true)"},
      {"contains(" + square + ", 'POLYGON((5 5,6 5,6 6,5 5))')", "Boolean(false)"},
      {"contains('LINESTRING EMPTY', point(0, 0))", "Boolean(false)"},
      // intersects
      {"intersects(null, 'POINT(0 0)')", kUnresolved},
      {"intersects('POINT(0 0)', e)", kUnresolved},
      {"intersects(null, $missing)", kUnresolved},
      {"intersects(point(1, 2), point(1, 2))", "Boolean(true)"},
      {"intersects(point(1, 2), point(1, 2.0000001))", "Boolean(false)"},
      {"intersects(point(4, 4), 'LINESTRING(0 0,4 4)')", "Boolean(true)"},
      {"intersects('LINESTRING(0 0,4 4)', point(4, 4))", "Boolean(true)"},
      {"intersects(point(1, 1), " + square + ")", "Boolean(true)"},
      {"intersects(r, q)", "Boolean(false)"},
      {"intersects('MULTIPOLYGON(((0 0,2 0,2 2,0 2,0 0)))', 'MULTIPOLYGON(((1 1,3 1,3 3,1 3,1 1)))')",
       "Boolean(true)"},
      {"intersects('LINESTRING EMPTY', 'POINT(0 0)')", "Boolean(false)"},
      // centroid, area, perimeter
      {"centroid(r)", spatial_point(1, 1)},
      {"centroid(pv)", spatial_point(1, 2)},
      {"centroid(null)", "Null"},
      {"centroid('LINESTRING EMPTY')", "error: Could not calculate centroid for geometry"},
      {"area(" + square + ")", square_area},
      {"area('POLYGON((0 0,0 2,2 2,2 0,0 0))')", square_area},
      {"area(r)", square_area},
      {"area('not wkt')", "Null"},
      {"area(point(1, 2))", "error: area(): arg must be a polygon geometry, not a point"},
      {"area('POINT(1 2)')", "error: area() requires a polygon geometry"},
      {"perimeter('LINESTRING(0 0,0 1)')", spatial_float(geo::geodesic_distance(0, 0, 1, 0))},
      {"perimeter(point(1, 2))", "error: perimeter(): arg must be a geometry, not a point"},
      {"perimeter(e)", "Null"},
      // geometry arguments
      {"geom_length('LINESTRING(0 0,1 0)')", spatial_float(geo::geodesic_distance(0, 0, 0, 1))},
      {"geom_length({latitude: 1, longitude: 2})", kNotGeometry},
      {"geom_length(null)", "Null"},
      {"geom_is_valid(" + square + ")", "Boolean(true)"},
      {"geom_is_valid('POLYGON((0 0,2 2,2 0,0 2,0 0))')", "Boolean(false)"},
      {"geom_buffer(null, 'x')", "Null"},
      {"geom_buffer('POINT(0 0)', null)", "error: geom_buffer(): second argument must be numeric (meters)"},
      {"geom_buffer('POINT(0 0)', -1)", "error: buffer(): negative distances are not supported"},
      {"geom_union(" + square + ", 'POLYGON((1 0,3 0,3 2,1 2,1 0))')", square_union},
      {"geom_difference('POLYGON((1 0,3 0,3 2,1 2,1 0))', " + square + ")", square_difference},
      {"geom_intersection(null, $missing)", "Null"},
      {"geom_union(" + square + ", 5)", kNotGeometry},
      // convex hull: a list, a text written as a list, or the arguments themselves
      {"geom_convex_hull(['POINT(0 0)', 'POINT(1 0)', 'POINT(0 1)'])", hull},
      {"geom_convex_hull('POINT(0 0)', 'POINT(1 0)', 'POINT(0 1)')", hull},
      {"geom_convex_hull(['POINT(0 0)', 'bad', 7, 'POINT(1 0)', 'POINT(0 1)'])", hull},
      {"geom_convex_hull(\"['POINT(0 0)', 'POINT(1 0)', 'POINT(0 1)']\")", hull},
      {"geom_convex_hull('POINT(0 0)', null, point(1, 0), 'POINT(1 0)')", hull},
      {"geom_convex_hull([])", kNotGeometry},
      {"geom_convex_hull(null)", "Null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(evaluated(fixture.executor, c.text, fixture.row), c.expected);
  }

  // A literal checks the distance independently of geo::geodesic_distance, which supplies the
  // nonzero distances in the table. One degree of longitude on the equator is about 111.3 km, so
  // the result is in metres.
  const auto equator_degree = fixture.executor.evaluate_expression(parsed_expression("distance(0, 0, 0, 1)"),
                                                                   fixture.row);
  // Stops here on a failed evaluation, because the next line dereferences the result.
  ASSERT_TRUE(equator_degree.has_value());
  EXPECT_NEAR(equator_degree->as_float64(), 111319.49079327358, 1e-6);
  // Only the start of the message is compared; the detail after it is left open and printed on
  // failure.
  const std::string invalid = evaluated(fixture.executor, "geom_length('not wkt')", fixture.row);
  EXPECT_TRUE(invalid.starts_with("error: Invalid WKT: ")) << invalid;
  // Infinity comes in as a parameter instead of a literal. It is added after the fixture was
  // built, and the executor must still see it. The value is numeric, so the message differs from
  // the one for a null distance.
  fixture.params["far"] = Value::float64(std::numeric_limits<double>::infinity());
  EXPECT_EQ(evaluated(fixture.executor, "geom_buffer('POINT(0 0)', $far)", fixture.row),
            "error: buffer(): distance must be a finite number");
  // Called directly, without query text: the name of a string function yields no value, and
  // neither does "Point" with a capital letter.
  EXPECT_FALSE(fixture.executor.eval_spatial_fn("toupper", {}, fixture.row).has_value());
  EXPECT_FALSE(fixture.executor.eval_spatial_fn("Point", {}, fixture.row).has_value());
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
