/*
 * Checks the buffer and the convex hull of geometries, most of them read from WKT. Distances are
 * in metres and coordinates in degrees, so expected sizes are converted with kMetresPerDegree.
 * Small helpers take the single ring out of a result, measure its signed area and reduce it to its
 * distinct points, so the hull tests do not depend on where a ring starts. Refused input comes
 * back as an error text, which is compared in full.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "ombrel/graph/features/spatial/buffer.hpp"
#include "ombrel/graph/features/spatial/convex_hull.hpp"
#include "ombrel/graph/features/spatial/predicates.hpp"
#include "ombrel/graph/features/spatial/wkt_fixture.hpp"
#include "ombrel/graph/features/spatial/wkt_writer.hpp"

namespace ombrel::graph::features::spatial {
namespace {

using testing::wkt;

// Signed area, positive for a counter-clockwise ring. The ring must repeat its first point at the
// end, as no closing edge is added. For 0 0, 1 0, 1 1, 0 1, 0 0 the terms are 0, 1, 1 and 0, which
// gives 1.
double shoelace(const CoordList& ring) {
  double sum = 0;
  for (std::size_t i = 1; i < ring.size(); ++i) sum += ring[i - 1].x * ring[i].y - ring[i].x * ring[i - 1].y;
  return sum / 2;
}

// Accepts a polygon or a multipolygon; std::get throws for other kinds. A wrong count is only
// recorded, so front still needs one polygon. The reference points into the geometry, which must
// outlive it.
const CoordList& only_ring(const Geometry& geometry) {
  if (const auto* polygon = std::get_if<Polygon>(&geometry.kind)) return polygon->exterior;
  const auto& multi = std::get<MultiPolygon>(geometry.kind);
  EXPECT_EQ(multi.polygons.size(), 1u);
  return multi.polygons.front().exterior;
}

TEST(BufferHull, PointBufferIsACircle) {
  const auto buffered = geometry_buffer(wkt("POINT(10 0)"), 100);
  ASSERT_TRUE(buffered) << buffered.error();
  const CoordList& ring = only_ring(*buffered);
  // 32 points around the circle and the first one again to close it.
  ASSERT_EQ(ring.size(), 33u);
  EXPECT_EQ(ring.front(), ring.back());
  const double radius = 100 / kMetresPerDegree;
  EXPECT_NEAR(ring[0].x, 10 - radius, 1e-15);
  EXPECT_NEAR(ring[0].y, 0, 1e-15);
  EXPECT_LT(ring[1].y, 0);  // counter-clockwise from due west goes south first
  EXPECT_GT(shoelace(ring), 0);
  for (const Coord& c : ring) EXPECT_NEAR(std::hypot(c.x - 10, c.y), radius, 1e-15);
}

TEST(BufferHull, ReachAtSixtyDegrees) {
  const auto buffered = geometry_buffer(wkt("POINT(0 60)"), 1000);
  ASSERT_TRUE(buffered);
  double north = 0, east = 0;
  for (const Coord& c : only_ring(*buffered)) {
    north = std::max(north, (c.y - 60) * kMetresPerDegree);
    east = std::max(east, c.x * kMetresPerDegree * std::cos(60 * std::numbers::pi / 180));
  }
  // The cosine of 60 degrees is 0.5, and its mean with 1 is 0.75. Dividing 1000 by 0.75 gives
  // 1333.33 to the north, and half of that, 666.67, to the east: the ring is a circle in degrees,
  // too long one way and too short the other.
  EXPECT_NEAR(north, 1333.33, 0.01);
  EXPECT_NEAR(east, 666.67, 0.01);
}

TEST(BufferHull, Table) {
  struct Case {
    const char* text;
    double metres;
    std::string expected;  // the written result or the error
  };
  const std::string kUnsupported = "buffer(): unsupported geometry type";
  // Minus infinity gets the negative message and not the finite one, so the sign is judged first.
  // For collections the type decides even when they are empty, whereas an empty line is a
  // supported type and gives an empty result, as does a distance of 0.
  const Case cases[] = {
      {"POINT(1 1)", -1, "buffer(): negative distances are not supported"},
      {"POINT(1 1)", -std::numeric_limits<double>::infinity(), "buffer(): negative distances are not supported"},
      {"POINT(1 1)", std::nan(""), "buffer(): distance must be a finite number"},
      {"POINT(1 1)", std::numeric_limits<double>::infinity(), "buffer(): distance must be a finite number"},
      {"MULTIPOINT((0 0),(1 1))", 10, kUnsupported},
      {"GEOMETRYCOLLECTION(POINT(0 0))", 10, kUnsupported},
      {"GEOMETRYCOLLECTION EMPTY", 10, kUnsupported},
      {"POINT(1 1)", 0, "MULTIPOLYGON EMPTY"},
      {"LINESTRING(0 0,1 1)", 0, "MULTIPOLYGON EMPTY"},
      {"LINESTRING EMPTY", 10, "MULTIPOLYGON EMPTY"},
      {"MULTIPOLYGON EMPTY", 10, "MULTIPOLYGON EMPTY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " by " + std::to_string(c.metres));
    const auto buffered = geometry_buffer(wkt(c.text), c.metres);
    EXPECT_EQ(buffered ? write_wkt(*buffered) : buffered.error(), c.expected);
  }
}

TEST(BufferHull, LinesAndPolygonsGrowRound) {
  const double d = 1000 / kMetresPerDegree;  // the scale at latitude 0
  const auto line = geometry_buffer(wkt("LINESTRING(0 0,1 0)"), 1000);
  // The points lie just within and just beyond d. The last one is off the end of the line by 0.75
  // d both ways, about 1.06 d away, so it is outside a round cap but would be inside a square one.
  ASSERT_TRUE(line) << line.error();
  for (const auto& [lon, lat, inside] : std::vector<std::tuple<double, double, bool>>{
           {0.5, 0.9 * d, true}, {0.5, 1.1 * d, false}, {-0.9 * d, 0, true}, {-0.75 * d, 0.75 * d, false}}) {
    SCOPED_TRACE(std::to_string(lon) + " " + std::to_string(lat));
    EXPECT_EQ(geometry_contains_point(*line, lon, lat), inside);
  }
  const auto square = geometry_buffer(wkt("POLYGON((0 0,1 0,1 1,0 1,0 0))"), 1000);
  ASSERT_TRUE(square);
  EXPECT_TRUE(geometry_contains_point(*square, 1 + 0.9 * d, 0.5));
  EXPECT_FALSE(geometry_contains_point(*square, 1 + 0.75 * d, 1 + 0.75 * d));  // a round corner

  const auto lines = geometry_buffer(wkt("MULTILINESTRING((0 0,1 0),(0 5,1 5))"), 1000);
  ASSERT_TRUE(lines);
  EXPECT_EQ(std::get<MultiPolygon>(lines->kind).polygons.size(), 2u);
  // Members that grow into each other are united.
  const auto joined = geometry_buffer(
      wkt("MULTIPOLYGON(((0 0,1 0,1 1,0 1,0 0)),((1.01 0,2 0,2 1,1.01 1,1.01 0)))"), 1000);
  // The gap of 0.01 degrees is about 1.1 km and each side grows by 1 km, so the two meet. The pair
  // below is 4 degrees apart and stays two polygons.
  ASSERT_TRUE(joined);
  EXPECT_EQ(std::get<MultiPolygon>(joined->kind).polygons.size(), 1u);
  const auto apart = geometry_buffer(wkt("MULTIPOLYGON(((0 0,1 0,1 1,0 1,0 0)),((5 0,6 0,6 1,5 1,5 0)))"), 1000);
  ASSERT_TRUE(apart);
  EXPECT_EQ(std::get<MultiPolygon>(apart->kind).polygons.size(), 2u);
}

// Drops order, starting point and the repeated closing point. Coordinates are compared exactly,
// and they must not be nan, which a set cannot order.
std::set<std::pair<double, double>> distinct(const CoordList& ring) {
  std::set<std::pair<double, double>> coords;
  for (const Coord& c : ring) coords.emplace(c.x, c.y);
  return coords;
}

TEST(BufferHull, Hulls) {
  struct Case {
    std::vector<const char*> texts;
    std::set<std::pair<double, double>> corners;
  };
  // Points inside the hull or along an edge are no corners: 0 6 lies between 0 0 and 0 7 and is
  // left out. The point within the collection, 9 9, does not count at all.
  const Case cases[] = {
      {{"POINT(0 0)", "LINESTRING(2 0,2 2)"}, {{0, 0}, {2, 0}, {2, 2}}},
      {{"MULTIPOINT((0 0),(4 0),(4 4),(0 4),(1 1),(2 3))"}, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}},
      {{"POLYGON((0 0,0 4,4 4,4 0,0 0),(1 1,2 1,2 2,1 1))", "GEOMETRYCOLLECTION(POINT(9 9))"},
       {{0, 0}, {4, 0}, {4, 4}, {0, 4}}},
      {{"MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))", "MULTILINESTRING((0 6,0 7))"},
       {{0, 0}, {1, 0}, {6, 5}, {6, 6}, {0, 7}}},
      {{"POINT(3 3)", "POINT(3 3)"}, {{3, 3}}},
      {{"MULTIPOINT((0 0),(1 1),(2 2))"}, {{0, 0}, {2, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.front());
    std::vector<Geometry> geometries;
    for (const char* text : c.texts) geometries.push_back(wkt(text));
    const auto hull = geometries_convex_hull(geometries);
    ASSERT_TRUE(hull) << hull.error();
    const CoordList& ring = only_ring(*hull);
    EXPECT_EQ(ring.front(), ring.back());
    // Zero is allowed, because a single point and points on one line give a ring without area.
    EXPECT_GE(shoelace(ring), 0);
    EXPECT_EQ(distinct(ring), c.corners);
  }
}

TEST(BufferHull, HullLeavesOutWhatItCannotOrder) {
  const double nan = std::nan("");
  // A nan in either coordinate drops the whole point. Three of the five are left, and the closing
  // point makes the ring four long.
  const std::vector<Geometry> geometries{Geometry{MultiPoint{{{0, 0}, {nan, 1}, {2, 0}, {0, 2}, {1, nan}}}}};
  const auto hull = geometries_convex_hull(geometries);
  ASSERT_TRUE(hull);
  EXPECT_EQ(distinct(only_ring(*hull)), (std::set<std::pair<double, double>>{{0, 0}, {2, 0}, {0, 2}}));
  EXPECT_EQ(only_ring(*hull).size(), 4u);

  // Four ways to end up with no usable point: no geometries, only a collection, only a nan point,
  // and an empty line. They share one error.
  for (const std::vector<Geometry>& nothing :
       {std::vector<Geometry>{}, std::vector<Geometry>{wkt("GEOMETRYCOLLECTION(POINT(1 1))")},
        std::vector<Geometry>{Geometry{Point{{nan, nan}}}}, std::vector<Geometry>{wkt("LINESTRING EMPTY")}}) {
    const auto refused = geometries_convex_hull(nothing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "convex_hull(): no points to hull");
  }
}

}  // namespace
}  // namespace ombrel::graph::features::spatial
