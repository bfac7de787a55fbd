/*
 * Checks lengths, perimeters and areas in metres, and centroids in degrees, on small geometries
 * near the equator. The inputs are WKT texts parsed by the wkt fixture. Perimeter, area and
 * centroid give either a value or an error text, so the tables cover both outcomes. Composite
 * shapes are compared with sums and differences of their parts rather than with fixed numbers.
 */
#include <gtest/gtest.h>

#include <string>

#include "ombrel/graph/features/spatial/centroid.hpp"
#include "ombrel/graph/features/spatial/geodesic_measures.hpp"
#include "ombrel/graph/features/spatial/wkt_fixture.hpp"

namespace ombrel::graph::features::spatial {
namespace {

using testing::wkt;

// The type word is seven characters long, and PolygonWithHole skips it with + 7 to put the bare
// rings inside a MULTIPOLYGON. Any other prefix here would break that text.
constexpr const char* kSquareWithHole = "POLYGON((0 0,4 0,4 4,0 4,0 0),(1 1,2 1,2 2,1 2,1 1))";

TEST(GeometryMeasures, GeodesicDistance) {
  EXPECT_NEAR(geodesic_distance(0, 0, 0, 1), 111319.49079327358, 1e-6);
  EXPECT_EQ(geodesic_distance(48.85, 2.35, 48.85, 2.35), 0);
  // Latitude comes first: one degree of latitude is shorter than one of longitude at the equator.
  EXPECT_NEAR(geodesic_distance(0, 0, 1, 0), 110574.38855779878, 1e-6);
  // A line string's x is the longitude.
  EXPECT_EQ(geometry_length_m(wkt("LINESTRING(0 0,1 0)")), geodesic_distance(0, 0, 0, 1));
}

TEST(GeometryMeasures, Table) {
  struct Case {
    const char* text;
    double length;
    std::string perimeter;  // a number's text, or the error
    std::string area;
  };
  const std::string kNoPerimeter = "perimeter() requires a polygon or line geometry";
  const std::string kNoArea = "area() requires a polygon geometry";
  // Length is 0 where there is nothing to measure, while perimeter and area refuse kinds they
  // don't fit. A collection is not searched for members: the one with a line one degree long still
  // gives length 0.
  const Case cases[] = {
      {"POINT(1 2)", 0, kNoPerimeter, kNoArea},
      {"LINESTRING(1 2)", 0, "0", kNoArea},
      {"LINESTRING EMPTY", 0, "0", kNoArea},
      {"MULTIPOINT((0 0),(0 1))", 0, kNoPerimeter, kNoArea},
      {"GEOMETRYCOLLECTION(LINESTRING(0 0,0 1))", 0, kNoPerimeter, kNoArea},
      {"MULTIPOLYGON EMPTY", 0, "0", "0"},
      {"POLYGON EMPTY", 0, "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Geometry geometry = wkt(c.text);
    EXPECT_EQ(geometry_length_m(geometry), c.length);
    const auto perimeter = geometry_perimeter_m(geometry);
    // Value and error become one string so that a single column can hold either; the cast makes
    // 0.0 read "0" instead of "0.000000".
    EXPECT_EQ(perimeter ? std::to_string(static_cast<int>(*perimeter)) : perimeter.error(), c.perimeter);
    const auto area = geometry_area_m2(geometry);
    EXPECT_EQ(area ? std::to_string(static_cast<int>(*area)) : area.error(), c.area);
  }
}

TEST(GeometryMeasures, PolygonWithHole) {
  const Geometry polygon = wkt(kSquareWithHole);
  const Geometry exterior = wkt("POLYGON((0 0,4 0,4 4,0 4,0 0))");
  const Geometry hole = wkt("POLYGON((1 1,2 1,2 2,1 2,1 1))");
  EXPECT_DOUBLE_EQ(geometry_length_m(polygon), geometry_length_m(exterior) + geometry_length_m(hole));
  EXPECT_DOUBLE_EQ(*geometry_perimeter_m(polygon), *geometry_perimeter_m(exterior));
  EXPECT_NEAR(*geometry_area_m2(polygon), *geometry_area_m2(exterior) - *geometry_area_m2(hole), 1e-3);
  // About one square degree at the equator.
  EXPECT_NEAR(*geometry_area_m2(hole), 111319.5 * 110574.4, 0.002 * 1.23e10);
  // Perimeter counts the exterior rings only; length counts every ring.
  const Geometry multi = wkt(std::string("MULTIPOLYGON(") + (kSquareWithHole + 7) + ",((10 10,11 10,11 11,10 10)))");
  const Geometry far = wkt("POLYGON((10 10,11 10,11 11,10 10))");
  EXPECT_DOUBLE_EQ(*geometry_perimeter_m(multi), *geometry_perimeter_m(exterior) + *geometry_perimeter_m(far));
  EXPECT_DOUBLE_EQ(geometry_length_m(multi), geometry_length_m(polygon) + geometry_length_m(far));
  EXPECT_DOUBLE_EQ(*geometry_area_m2(multi), *geometry_area_m2(polygon) + *geometry_area_m2(far));
}

TEST(GeometryMeasures, RingDirectionDoesNotChangeTheArea) {
  const double counter_clockwise = *geometry_area_m2(wkt("POLYGON((0 0,1 0,1 1,0 1,0 0))"));
  // Equal areas alone would also pass if both were 0, so this first pins the order of magnitude.
  EXPECT_GT(counter_clockwise, 1e10);
  EXPECT_NEAR(*geometry_area_m2(wkt("POLYGON((0 0,0 1,1 1,1 0,0 0))")), counter_clockwise, 1e-3);
  // A hole counts what it encloses whichever way either ring runs.
  const double holed = *geometry_area_m2(wkt("POLYGON((0 0,0 4,4 4,4 0,0 0),(1 1,2 1,2 2,1 2,1 1))"));
  // Both rings of kSquareWithHole run counter-clockwise, while the exterior of the other text runs
  // clockwise. Equal results show that the rings need not have opposite directions.
  EXPECT_NEAR(*geometry_area_m2(wkt(kSquareWithHole)), holed, 1e-3);
}

TEST(GeometryMeasures, Centroids) {
  struct Case {
    const char* text;
    LatLon expected;
  };
  // WKT gives longitude first, LatLon latitude first. Lines are weighted by segment length: 0 0,2
  // 0,2 2 has midpoints (1,0) and (2,1) of equal weight, hence longitude 1.5 and latitude 0.5.
  // Parts without length count only when no part has any: 9 9 is ignored beside a real line, but
  // averaged with 1 1 it gives 5 5. The hole case is (16 * 2 - 4 * 1) / 12 = 7/3.
  const Case cases[] = {
      {"POINT(5 6)", {6, 5}},
      {"POLYGON((0 0,4 0,4 2,0 2,0 0))", {1, 2}},
      {"POLYGON((0 0,0 2,4 2,4 0,0 0))", {1, 2}},
      {"MULTIPOINT((0 0),(2 4))", {2, 1}},
      {"LINESTRING(0 0,2 0,2 2)", {0.5, 1.5}},
      {"LINESTRING(5 6)", {6, 5}},
      {"LINESTRING(3 3,3 3)", {3, 3}},
      {"MULTILINESTRING((9 9),(0 0,2 0))", {0, 1}},
      {"MULTILINESTRING((9 9),(1 1,1 1))", {5, 5}},
      // Holes subtract: a 2 by 2 hole in the corner of a 4 by 4 square.
      {"POLYGON((0 0,4 0,4 4,0 4,0 0),(0 0,2 0,2 2,0 2,0 0))", {7.0 / 3, 7.0 / 3}},
      {"MULTIPOLYGON(((0 0,2 0,2 2,0 2,0 0)),((10 0,12 0,12 2,10 2,10 0)))", {1, 6}},
      // Without area, the exterior ring stands in as a line.
      {"POLYGON((0 0,2 0,0 0))", {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto centroid = geometry_centroid(wkt(c.text));
    ASSERT_TRUE(centroid) << centroid.error();
    EXPECT_NEAR(centroid->lat, c.expected.lat, 1e-12);
    EXPECT_NEAR(centroid->lon, c.expected.lon, 1e-12);
  }
  // The collection is refused even though it holds a point; the other texts have no coordinates at
  // all.
  for (const char* text : {"LINESTRING EMPTY", "MULTIPOINT EMPTY", "MULTIPOLYGON EMPTY", "POLYGON EMPTY",
                           "GEOMETRYCOLLECTION(POINT(1 2))", "MULTILINESTRING(EMPTY)"}) {
    SCOPED_TRACE(text);
    const auto centroid = geometry_centroid(wkt(text));
    ASSERT_FALSE(centroid);
    EXPECT_EQ(centroid.error(), "Could not calculate centroid for geometry");
  }
}

TEST(GeometryMeasures, WktCentroid) {
  EXPECT_EQ(wkt_centroid("POINT(1 2)"), (LatLon{2, 1}));
  EXPECT_EQ(wkt_centroid("CIRCLE(1 2)").error(), "Invalid WKT: InvalidWKT(\"Invalid type encountered\")");
  EXPECT_EQ(wkt_centroid("GEOMETRYCOLLECTION EMPTY").error(), "Could not calculate centroid for geometry");
}

}  // namespace
}  // namespace ombrel::graph::features::spatial
