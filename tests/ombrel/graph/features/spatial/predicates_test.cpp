/*
 * Checks containment, intersection, distance, polygon set operations and validity on small shapes
 * in degrees, with expected distances taken from geodesic_distance. Apart from
 * geometry_contains_point, which returns a plain bool, the tested operations give a value or an
 * error text, so false or an empty geometry is a result and not a failure. The last three tests
 * force or provoke failures around the geometry library and check that they come back as errors
 * naming the operation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ombrel/graph/features/spatial/buffer.hpp"
#include "ombrel/graph/features/spatial/centroid.hpp"
#include "ombrel/graph/features/spatial/detail/geos.hpp"
#include "ombrel/graph/features/spatial/geodesic_measures.hpp"
#include "ombrel/graph/features/spatial/geometry_distance.hpp"
#include "ombrel/graph/features/spatial/predicates.hpp"
#include "ombrel/graph/features/spatial/set_operations.hpp"
#include "ombrel/graph/features/spatial/wkt_fixture.hpp"
#include "ombrel/graph/features/spatial/wkt_writer.hpp"

namespace ombrel::graph::features::spatial {
namespace {

using testing::wkt;

// A 4 by 4 square whose hole spans 1 to 3 in both directions, leaving a band one degree wide.
constexpr const char* kHoled = "POLYGON((0 0,4 0,4 4,0 4,0 0),(1 1,3 1,3 3,1 3,1 1))";
constexpr const char* kPolygonalOnly = "boolean ops require polygonal input — use buffer() to convert lines/points first";

TEST(GeometryPredicates, ContainsPoint) {
  struct Case {
    const char* text;
    double lon, lat;
    bool expected;
  };
  // Only the interior of a polygon counts: edges and vertices are outside, and so is the hole with
  // its edge. Points, lines and collections give false even for a point that lies on or in them.
  // In the concave ring the right side at latitude 2 is at longitude 2, so longitude 3 is outside
  // and 1 inside. Longitude comes first in this call, unlike in point_to_geometry_distance_m.
  const Case cases[] = {
      {kHoled, 0.5, 0.5, true},
      {kHoled, 2, 2, false},    // in the hole
      {kHoled, 2, 0, false},    // on the exterior edge
      {kHoled, 0, 0, false},    // on a vertex
      {kHoled, 2, 1, false},    // on the hole's edge
      {kHoled, 5, 0.5, false},  // outside
      {"POLYGON((0 0,0 4,4 4,4 0,0 0))", 1, 1, true},  // clockwise ring
      {"POLYGON((0 0,4 0,2 2,4 4,0 4,0 0))", 3, 2, false},  // in the notch of a concave ring
      {"POLYGON((0 0,4 0,2 2,4 4,0 4,0 0))", 1, 2, true},
      {"POLYGON EMPTY", 0, 0, false},
      {"MULTIPOLYGON(EMPTY,((10 10,12 10,12 12,10 12,10 10)))", 11, 11, true},
      {"MULTIPOLYGON(((10 10,12 10,12 12,10 12,10 10)))", 10, 11, false},
      {"LINESTRING(0 0,2 2)", 1, 1, false},
      {"POINT(1 1)", 1, 1, false},
      {"GEOMETRYCOLLECTION(POLYGON((0 0,4 0,4 4,0 0)))", 3, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @ " + std::to_string(c.lon) + " " + std::to_string(c.lat));
    EXPECT_EQ(geometry_contains_point(wkt(c.text), c.lon, c.lat), c.expected);
  }
}

TEST(GeometryPredicates, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool intersects;
  };
  // Touching counts between two lines or two polygons, through a shared end or edge, but not for a
  // point on a polygon's boundary. Points compare exactly. One member of a multi geometry or
  // collection that meets the other side is enough, and a line wholly in the hole does not meet
  // the polygon.
  const Case cases[] = {
      {"POINT(1 2)", "POINT(1 2)", true},
      {"POINT(1 2)", "POINT(1 2.0000001)", false},
      {"POINT(2 0)", kHoled, false},  // a boundary point does not intersect
      {"POINT(0.5 0.5)", kHoled, true},
      {"POINT(2 2)", kHoled, false},
      {"POINT(0 1)", "MULTIPOLYGON(((0 0,2 0,2 2,0 2,0 0)))", false},
      {"POINT(1 1)", "LINESTRING(0 0,2 2)", true},
      {"LINESTRING(0 0,2 2)", "LINESTRING(0 2,2 0)", true},
      {"LINESTRING(0 0,1 1)", "LINESTRING(1 1,2 0)", true},  // touching ends
      {"LINESTRING(0 0,1 1)", "LINESTRING(0 1,1 2)", false},
      {"LINESTRING(-1 2,5 2)", kHoled, true},
      {"LINESTRING(1.5 2,2.5 2)", kHoled, false},  // inside the hole
      {"LINESTRING EMPTY", kHoled, false},
      {"POLYGON((0 0,1 0,1 1,0 1,0 0))", "POLYGON((1 0,2 0,2 1,1 1,1 0))", true},  // shared edge
      {"POLYGON((0 0,1 0,1 1,0 1,0 0))", "POLYGON((3 0,4 0,4 1,3 1,3 0))", false},
      {"MULTIPOLYGON(((0 0,2 0,2 2,0 2,0 0)))", "MULTIPOLYGON(((1 1,3 1,3 3,1 3,1 1)))", true},
      {"MULTIPOINT((9 9),(0.5 0.5))", kHoled, true},
      {"GEOMETRYCOLLECTION(POINT(0.5 0.5))", kHoled, true},
      {"MULTILINESTRING((5 5,6 6))", kHoled, false},
  };
  for (const Case& c : cases) {
    // The answer must not depend on the order of the arguments, so each pair runs both ways.
    for (const bool swapped : {false, true}) {
      SCOPED_TRACE(std::string(c.a) + " / " + c.b + (swapped ? " swapped" : ""));
      const Geometry a = wkt(swapped ? c.b : c.a);
      const Geometry b = wkt(swapped ? c.a : c.b);
      const auto intersects = geometries_intersect(a, b);
      ASSERT_TRUE(intersects) << intersects.error();
      EXPECT_EQ(*intersects, c.intersects);
      // Nothing is asserted about the distance otherwise: disjoint geometries can share a
      // centroid, as POINT(2 2) does in the middle of kHoled's hole, and an empty line has none to
      // measure from.
      if (c.intersects) {
        EXPECT_EQ(geometry_to_geometry_distance_m(a, b), 0.0);
      }
    }
  }
}

TEST(GeometryPredicates, DisjointGeometriesAreCentroidsApart) {
  const Geometry square = wkt("POLYGON((0 0,2 0,2 2,0 2,0 0))");
  // Each of these shapes has its centroid at longitude 11, latitude 11, so one expected value
  // serves all three. The distance is not the gap between the nearest corners, which would run
  // from 2 2 to 10 10.
  for (const char* other : {"POLYGON((10 10,12 10,12 12,10 12,10 10))", "LINESTRING(10 10,12 12)",
                            "MULTIPOLYGON(((10 10,12 10,12 12,10 12,10 10)))"}) {
    SCOPED_TRACE(other);
    const auto distance = geometry_to_geometry_distance_m(square, wkt(other));
    ASSERT_TRUE(distance) << distance.error();
    EXPECT_DOUBLE_EQ(*distance, geodesic_distance(1, 1, 11, 11));
  }
  EXPECT_EQ(geometry_to_geometry_distance_m(wkt("POINT(50 50)"), wkt("GEOMETRYCOLLECTION(POINT(1 1))")).error(),
            "Could not calculate centroid for geometry");
}

TEST(GeometryPredicates, ContainsGeometry) {
  struct Case {
    const char* container;
    const char* item;
    bool expected;
  };
  const char* square = "POLYGON((0 0,4 0,4 4,0 4,0 0))";
  const char* squares = "MULTIPOLYGON(((0 0,4 0,4 4,0 4,0 0)),((10 0,14 0,14 4,10 4,10 0)))";
  // A polygon contains itself, although a point on its edge is outside. A plain polygon refuses a
  // multi geometry even when its single member lies inside. The multipolygon accepts another whose
  // parts lie in different squares, but not one with a part in the gap at 5 1. MULTIPOINT gives
  // false for both containers.
  const Case cases[] = {
      {square, square, true},
      {square, "POINT(1 1)", true},
      {square, "POINT(0 1)", false},
      {square, "LINESTRING(1 1,3 3)", true},
      {square, "LINESTRING(1 1,5 5)", false},
      {square, "POLYGON((1 1,2 1,2 2,1 1))", true},
      {kHoled, "POLYGON((1.5 1.5,2 1.5,2 2,1.5 1.5))", false},
      {square, "MULTIPOLYGON(((1 1,2 1,2 2,1 1)))", false},
      {square, "MULTIPOINT((1 1))", false},
      {squares, "POINT(11 1)", true},
      {squares, "LINESTRING(11 1,12 2)", true},
      {squares, "POLYGON((1 1,2 1,2 2,1 1))", true},
      {squares, "MULTIPOLYGON(((1 1,2 1,2 2,1 1)),((11 1,12 1,12 2,11 1)))", true},
      {squares, "MULTIPOLYGON(((1 1,2 1,2 2,1 1)),((5 1,6 1,6 2,5 1)))", false},
      {squares, "MULTIPOINT((1 1))", false},
      {"LINESTRING(0 0,4 4)", "POINT(1 1)", false},
      {"POINT(1 1)", "POINT(1 1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.container) + " > " + c.item);
    const auto contains = geometry_contains_geometry(wkt(c.container), wkt(c.item));
    ASSERT_TRUE(contains) << contains.error();
    EXPECT_EQ(*contains, c.expected);
  }
}

TEST(GeometryPredicates, PointDistances) {
  struct Case {
    const char* text;
    double lat, lon;
    std::string expected;  // the distance as a text, or the error
  };
  const auto metres = [](double d) { return std::to_string(d); };
  // The texts put longitude first, the number columns latitude. In the hole case, latitude 1.5 is
  // half a degree above the hole's lower edge, so the nearest point is latitude 1, longitude 2. In
  // the multipolygon the nearer square comes second, so stopping at the first part would give a
  // wrong distance. MULTIPOINT and MULTILINESTRING are unsupported, while a supported kind without
  // a segment or ring to measure to has no closest point.
  const Case cases[] = {
      {kHoled, 0, 2, "0.000000"},                                    // on the edge: its own nearest point
      {kHoled, 0.5, 0.5, "0.000000"},                                // inside
      {kHoled, 1.5, 2, metres(geodesic_distance(1.5, 2, 1, 2))},    // in the hole: to the hole's ring
      {kHoled, 2, 6, metres(geodesic_distance(2, 6, 2, 4))},
      {"LINESTRING(-1 0,1 0)", 1, 0, metres(geodesic_distance(1, 0, 0, 0))},
      {"POINT(3 4)", 0, 0, metres(geodesic_distance(0, 0, 4, 3))},
      {"MULTIPOLYGON(((10 0,12 0,12 2,10 2,10 0)),((0 0,1 0,1 1,0 1,0 0)))", 0.5, 2,
       metres(geodesic_distance(0.5, 2, 0.5, 1))},
      {"MULTIPOINT((0 0))", 0, 0, "Unsupported geometry for distance"},
      {"MULTILINESTRING((0 0,1 1))", 0, 0, "Unsupported geometry for distance"},
      {"GEOMETRYCOLLECTION(POINT(0 0))", 0, 0, "Unsupported geometry for distance"},
      {"LINESTRING(5 5)", 0, 0, "Cannot determine closest point"},
      {"POLYGON EMPTY", 0, 0, "Cannot determine closest point"},
      {"MULTIPOLYGON EMPTY", 0, 0, "Cannot determine closest point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto distance = point_to_geometry_distance_m(wkt(c.text), c.lat, c.lon);
    EXPECT_EQ(distance ? metres(*distance) : distance.error(), c.expected);
  }
}

TEST(GeometryPredicates, SetOperations) {
  const Geometry a = wkt("POLYGON((0 0,2 0,2 2,0 2,0 0))");
  const Geometry b = wkt("MULTIPOLYGON(((1 1,3 1,3 3,1 3,1 1)))");
  const auto united = geometry_union(a, b);
  ASSERT_TRUE(united) << united.error();
  // Overlapping inputs merge into one polygon, still held in a MultiPolygon; std::get throws if
  // another kind is stored.
  ASSERT_EQ(std::get<MultiPolygon>(united->kind).polygons.size(), 1u);
  // In square degrees the union is 4 + 4 - 1 = 7, against 4 for a. The slack of 0.1 % is needed
  // because a square degree covers less ground away from the equator, so the ratio in square
  // metres is not exactly 7/4.
  EXPECT_NEAR(*geometry_area_m2(*united), *geometry_area_m2(a) * 7 / 4, *geometry_area_m2(a) * 1e-3);
  const auto common = geometry_intersection(a, b);
  ASSERT_TRUE(common);
  // 1.5 1.5 lies in both squares and 0.5 0.5 only in a, so the difference must give the opposite
  // answers.
  EXPECT_TRUE(geometry_contains_point(*common, 1.5, 1.5));
  EXPECT_FALSE(geometry_contains_point(*common, 0.5, 0.5));
  const auto rest = geometry_difference(a, b);
  ASSERT_TRUE(rest);
  EXPECT_TRUE(geometry_contains_point(*rest, 0.5, 0.5));
  EXPECT_FALSE(geometry_contains_point(*rest, 1.5, 1.5));

  EXPECT_EQ(write_wkt(*geometry_difference(a, a)), "MULTIPOLYGON EMPTY");
  EXPECT_EQ(write_wkt(*geometry_intersection(a, wkt("POLYGON((5 5,6 5,6 6,5 5))"))), "MULTIPOLYGON EMPTY");
  // Polygons that share an edge only meet in a line, which is no polygon.
  EXPECT_EQ(write_wkt(*geometry_intersection(a, wkt("POLYGON((2 0,3 0,3 2,2 2,2 0))"))), "MULTIPOLYGON EMPTY");
  EXPECT_EQ(geometry_union(a, wkt("POINT(1 1)")).error(), kPolygonalOnly);
  EXPECT_EQ(geometry_difference(wkt("LINESTRING(0 0,1 1)"), wkt("POINT(1 1)")).error(), kPolygonalOnly);
  EXPECT_EQ(write_wkt(Geometry{*to_multipolygon(a)}), "MULTIPOLYGON(((0 0,2 0,2 2,0 2,0 0)))");
}

TEST(GeometryPredicates, Validity) {
  struct Case {
    const char* text;
    bool valid;
  };
  // An invalid shape is a plain false, not an error. The ring 0 0,1 1,0 0 has three coordinates
  // where a closed ring needs four.
  const Case cases[] = {
      {"POLYGON((0 0,2 0,2 2,0 2,0 0))", true},
      {"POLYGON((0 0,2 2,2 0,0 2,0 0))", false},  // bow-tie
      {"POLYGON((0 0,1 1,0 0))", false},          // too few coordinates for a ring
      {"LINESTRING(0 0)", false},
      {"LINESTRING(0 0,1 1)", true},
      {kHoled, true},
      {"POLYGON((0 0,4 0,4 4,0 4,0 0),(1 1,5 1,5 2,1 2,1 1))", false},  // hole leaves the shell
      {"POINT(1 2)", true},
      {"GEOMETRYCOLLECTION EMPTY", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto valid = geometry_is_valid(wkt(c.text));
    ASSERT_TRUE(valid) << valid.error();
    EXPECT_EQ(*valid, c.valid);
  }
}

TEST(GeometryPredicates, LibraryFailuresAreErrors) {
  const Geometry square = wkt("POLYGON((0 0,2 0,2 2,0 2,0 0))");
  const Geometry line = wkt("LINESTRING(0 0,2 2)");
  // This must be a named object: an unnamed temporary would be destroyed before the first call
  // below, while this one lives to the end of the test.
  detail::ScopedGeosFailure failing;
  const std::string forced = " failed in the geometry library: failure forced by a test";
  EXPECT_EQ(geometry_union(square, square).error(), "union" + forced);
  EXPECT_EQ(geometries_intersect(line, square).error(), "intersection test" + forced);
  EXPECT_EQ(geometry_contains_geometry(square, line).error(), "containment test" + forced);
  EXPECT_EQ(point_to_geometry_distance_m(line, 5, 5).error(), "nearest points" + forced);
}

// GEOS's buffer crashes on coordinates from about 1e100; nothing that large reaches it.
TEST(GeometryPredicates, CoordinatesBeyondTheLibrarysRangeAreRefused) {
  const Geometry huge = wkt("POLYGON((-1e104 -1e104,1e104 -1e104,1e104 1e104,-1e104 1e104,-1e104 -1e104))");
  const Geometry square = wkt("POLYGON((0 0,2 0,2 2,0 2,0 0))");
  // The same text follows each operation's name. The calls put the huge polygon in the first or
  // the second argument, and the NaN shows that the query point is checked as well as the
  // geometry.
  const std::string refused = " refused: the geometry library computes only with finite coordinates within ±1e15";
  EXPECT_EQ(geometry_buffer(huge, 100).error(), "buffer" + refused);
  EXPECT_EQ(geometry_union(square, huge).error(), "union" + refused);
  EXPECT_EQ(geometries_intersect(huge, wkt("LINESTRING(0 0,1 1)")).error(), "intersection test" + refused);
  EXPECT_EQ(geometry_is_valid(huge).error(), "validity check" + refused);
  EXPECT_EQ(point_to_geometry_distance_m(wkt("LINESTRING(0 0,1 1)"), std::nan(""), 0).error(),
            "nearest points" + refused);
  // The bound itself is allowed, so 1e15 passes. If the check were refused, value() would throw
  // and fail the test.
  EXPECT_TRUE(geometry_is_valid(wkt("POLYGON((0 0,1e15 0,1e15 1e15,0 0))")).value());
}

TEST(GeometryPredicates, MalformedRingsAreErrorsNotCrashes) {
  const Geometry square = wkt("POLYGON((0 0,2 0,2 2,0 2,0 0))");
  // This ring has too few coordinates, and the bow-tie below crosses itself. The end of each
  // message is the library's own wording, so only the start is compared.
  const auto united = geometry_union(wkt("POLYGON((0 0,1 1,0 0))"), square);
  ASSERT_FALSE(united);
  EXPECT_TRUE(united.error().starts_with("union failed in the geometry library: ")) << united.error();
  const auto bow_tie = geometry_intersection(wkt("POLYGON((0 0,2 2,2 0,0 2,0 0))"), square);
  ASSERT_FALSE(bow_tie);
  EXPECT_TRUE(bow_tie.error().starts_with("intersection failed in the geometry library: TopologyException: "))
      << bow_tie.error();
}

}  // namespace
}  // namespace ombrel::graph::features::spatial
