/*
 * Reads WKT text with parse_wkt and writes it with write_wkt, checking accepted and refused texts,
 * exact error messages and the written form. Tables fix known cases; a random test then writes
 * generated geometries and requires the reader to return equal ones. RandomGeometries builds those
 * recursively from one seeded engine, so the order in which its methods draw numbers decides what
 * comes out. Other tests limit the nesting, cut a text at each length and check bounding boxes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ombrel/graph/features/spatial/geometry.hpp"
#include "ombrel/graph/features/spatial/wkt_reader.hpp"
#include "ombrel/graph/features/spatial/wkt_writer.hpp"

namespace ombrel::graph::features::spatial {
namespace {

// Syntax faults carry a quoted description in this wrapper; an empty point is reported as
// PointConversionError without one.
std::string invalid_wkt(std::string_view description) {
  return "Invalid WKT: InvalidWKT(\"" + std::string(description) + "\")";
}

TEST(Wkt, ReadTable) {
  struct Case {
    const char* text;
    std::string expected;  // the written geometry, or the error
  };
  // Writing the parsed geometry shows what the reader keeps: Z and M values are dropped, an open
  // polygon ring gains its first coordinate at the end, and text after the final parenthesis is
  // ignored. A number that overflows a double, such as 1e999, is refused, and a very long number
  // is cut short in the message. POINT EMPTY fails on its own and inside a collection, while the
  // other kinds may be empty.
  const Case cases[] = {
      {"", invalid_wkt("Invalid WKT format")},
      {"   \t\n", invalid_wkt("Invalid WKT format")},
      {"(", invalid_wkt("Invalid WKT format")},
      {"1 2", invalid_wkt("Invalid WKT format")},
      {", POINT(1 2)", invalid_wkt("Invalid WKT format")},
      {"P\xC3\x96INT(1 2)", invalid_wkt("Encountered non-ascii word")},
      {"POINT EMPTY", "Invalid WKT: PointConversionError"},
      {"GEOMETRYCOLLECTION(POINT(1 2),POINT EMPTY)", "Invalid WKT: PointConversionError"},
      {"MULTIPOINT((1 2),EMPTY)", "Invalid WKT: PointConversionError"},
      // A syntax fault later in the text is reported before the empty point.
      {"GEOMETRYCOLLECTION(POINT EMPTY,POINT(1", invalid_wkt("Expected a number for the Y coordinate")},
      {"point(1 2)", "POINT(1 2)"},
      {"  Point  ( 1   2 )  ", "POINT(1 2)"},
      {"POINT Z (1 2 3)", "POINT(1 2)"},
      {"POINT M (1 2 3)", "POINT(1 2)"},
      {"point zm (1 2 3 4)", "POINT(1 2)"},
      {"POINT(1 2 3)", "POINT(1 2)"},
      {"POINT Z (1 2)", invalid_wkt("Expected 3 numbers per coordinate")},
      {"POINT(1 2 3 4 5)", invalid_wkt("Missing closing parenthesis for type")},
      {"POINT(1 2) and anything ((", "POINT(1 2)"},
      {"POINT(1 2", invalid_wkt("Missing closing parenthesis for type")},
      {"POINT 1 2", invalid_wkt("Missing open parenthesis for type")},
      {"POINT", invalid_wkt("Missing open parenthesis for type")},
      {"CIRCLE(1 2)", invalid_wkt("Invalid type encountered")},
      {"POINT(1 x)", invalid_wkt("Expected a number for the Y coordinate")},
      {"POINT(1.2.3 4)", invalid_wkt("Unable to read the number 1.2.3")},
      {"POINT(1e999 4)", invalid_wkt("Unable to read the number 1e999")},
      {"POINT(1.00000000000000000000000000000000000000000000000000.1 4)",
       invalid_wkt("Unable to read the number 1.00000000000000000000000000000000000000")},
      {"POINT(+1 -2e1)", "POINT(1 -20)"},
      {"POINT(.5 5.)", "POINT(0.5 5)"},
      {"LINESTRING EMPTY", "LINESTRING EMPTY"},
      {"LINESTRING(0 0,1 1", invalid_wkt("Missing closing parenthesis for type")},
      {"LINESTRING(0 0;1 1)", invalid_wkt("Expected a comma or a closing parenthesis")},
      {"LINESTRING(0 0,,1 1)", invalid_wkt("Expected a number for the X coordinate")},
      {"POLYGON((0 0,1 0,1 1))", "POLYGON((0 0,1 0,1 1,0 0))"},
      {"POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))", "POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))"},
      {"POLYGON(0 0,1 0,1 1,0 0)", invalid_wkt("Missing open parenthesis for type")},
      {"MULTIPOINT(1 2,3 4)", "MULTIPOINT((1 2),(3 4))"},
      {"MULTIPOINT Z ((1 2 9),(3 4 9))", "MULTIPOINT((1 2),(3 4))"},
      {"MULTILINESTRING((0 0,1 1),EMPTY)", "MULTILINESTRING((0 0,1 1),EMPTY)"},
      {"multipolygon(((0 0,1 0,1 1,0 0)),EMPTY)", "MULTIPOLYGON(((0 0,1 0,1 1,0 0)),EMPTY)"},
      {"GEOMETRYCOLLECTION(POINT(0 0),LINESTRING EMPTY,GEOMETRYCOLLECTION EMPTY)",
       "GEOMETRYCOLLECTION(POINT(0 0),LINESTRING EMPTY,GEOMETRYCOLLECTION EMPTY)"},
      {"GEOMETRYCOLLECTION(1 2)", invalid_wkt("Invalid type encountered")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_wkt(c.text);
    EXPECT_EQ(parsed ? write_wkt(*parsed) : parsed.error(), c.expected);
  }
}

TEST(Wkt, EmptyGeometriesHaveNoBoundingBox) {
  for (const char* text : {"LINESTRING EMPTY", "POLYGON EMPTY", "MULTIPOLYGON EMPTY", "GEOMETRYCOLLECTION(LINESTRING EMPTY)"}) {
    SCOPED_TRACE(text);
    const auto parsed = parse_wkt(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_FALSE(bounding_box(*parsed));
  }
  const auto nested = parse_wkt("GEOMETRYCOLLECTION(POINT(5 -1),MULTIPOLYGON(((0 0,3 0,3 4,0 0))))");
  ASSERT_TRUE(nested);
  // The first corner holds the minima, x 0 from the polygon and y -1 from the point; the second
  // holds the maxima, x 5 from the point and y 4 from the polygon.
  EXPECT_EQ(bounding_box(*nested), (BoundingBox{{0, -1}, {5, 4}}));
}

std::string nested_collections(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "GEOMETRYCOLLECTION(";
  text += "POINT(1 2)";
  text.append(static_cast<std::size_t>(depth), ')');
  return text;
}

TEST(Wkt, NestingIsBounded) {
  EXPECT_TRUE(parse_wkt(nested_collections(kMaxWktNesting)));
  const std::string refused =
      invalid_wkt("Geometry collections are nested more than " + std::to_string(kMaxWktNesting) + " levels deep");
  // The first depth tests the exact limit. At 200000 levels a reader that recursed without a limit
  // could exhaust the stack, so the refusal has to come on the way down.
  for (const int depth : {kMaxWktNesting + 1, 200000}) {
    const auto parsed = parse_wkt(nested_collections(depth));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), refused);
  }
}

TEST(Wkt, EveryPrefixOfATextIsReadOrRefused) {
  const std::string text =
      "GEOMETRYCOLLECTION Z (POINT Z (1 2 3),MULTIPOLYGON(((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1)),EMPTY),"
      "MULTIPOINT(1 2,(3 4)),MULTILINESTRING((0 0,1e3 -2.5)),LINESTRING EMPTY)";
  ASSERT_TRUE(parse_wkt(text));
  for (std::size_t length = 0; length < text.size(); ++length) {
    // The view ends inside the longer string, so only its length marks the end. Either outcome is
    // accepted, as long as a refusal carries the usual prefix.
    const auto parsed = parse_wkt(std::string_view(text).substr(0, length));
    SCOPED_TRACE(text.substr(0, length));
    if (!parsed) {
      EXPECT_TRUE(parsed.error().starts_with("Invalid WKT: ")) << parsed.error();
    }
  }
}

TEST(Wkt, WriteTable) {
  const CoordList triangle{{0, 0}, {1, 0}, {0, 1}, {0, 0}};
  struct Case {
    Geometry geometry;
    const char* expected;
  };
  // Numbers are written as plain decimals without an exponent: 1e21 becomes 1 and 21 zeros, 1e-7
  // becomes 0.0000001. A Polygon takes its exterior ring first, then the list of interiors. A
  // geometry with nothing in it is written with EMPTY instead of parentheses.
  const Case cases[] = {
      {Geometry{Point{{1, 2}}}, "POINT(1 2)"},
      {Geometry{Point{{-0.1, 2.5}}}, "POINT(-0.1 2.5)"},
      {Geometry{Point{{1e21, 1e-7}}}, "POINT(1000000000000000000000 0.0000001)"},
      {Geometry{LineString{{{0, 0}, {1, 1}}}}, "LINESTRING(0 0,1 1)"},
      {Geometry{Polygon{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {}}}, "POLYGON((0 0,1 0,1 1,0 0))"},
      {Geometry{Polygon{triangle, {}}}, "POLYGON((0 0,1 0,0 1,0 0))"},
      {Geometry{Polygon{{{0, 0}, {4, 0}, {4, 4}, {0, 0}}, {{{1, 1}, {2, 1}, {2, 2}, {1, 1}}}}},
       "POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))"},
      {Geometry{MultiPoint{{{0, 0}, {1, 1}}}}, "MULTIPOINT((0 0),(1 1))"},
      {Geometry{MultiLineString{{LineString{{{0, 0}, {1, 1}}}, LineString{{{2, 2}, {3, 3}}}}}},
       "MULTILINESTRING((0 0,1 1),(2 2,3 3))"},
      {Geometry{MultiPolygon{{Polygon{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {}}}}}, "MULTIPOLYGON(((0 0,1 0,1 1,0 0)))"},
      {Geometry{MultiPolygon{}}, "MULTIPOLYGON EMPTY"},
      {Geometry{LineString{}}, "LINESTRING EMPTY"},
      {Geometry{Polygon{}}, "POLYGON EMPTY"},
      {Geometry{MultiPoint{}}, "MULTIPOINT EMPTY"},
      {Geometry{MultiLineString{}}, "MULTILINESTRING EMPTY"},
      {Geometry{GeometryCollection{}}, "GEOMETRYCOLLECTION EMPTY"},
      {Geometry{GeometryCollection{{Geometry{Point{{0, 0}}}, Geometry{LineString{{{0, 0}, {1, 1}}}}}}},
       "GEOMETRYCOLLECTION(POINT(0 0),LINESTRING(0 0,1 1))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(write_wkt(c.geometry), c.expected);
  }
}

// Calls make once per item, so each one is drawn afresh; filling a vector with copies of one
// result would repeat it. The result is empty for n = 0.
template <class Make>
auto repeat_made(int n, Make&& make) {
  std::vector<decltype(make())> items;
  for (int i = 0; i < n; ++i) items.push_back(make());
  return items;
}

// Random geometries of every kind, with coordinates from plain degrees to extreme magnitudes.
class RandomGeometries {
 public:
  // One seed repeats the same sequence with the same standard library; another library's
  // distributions may draw differently.
  explicit RandomGeometries(std::uint64_t seed) : random_(seed) {}

  Geometry next(int depth = 0) {
    // Collections are possible only at depths 0 and 1, which ends the recursion: at depth 2,
    // pick(6) yields 0 to 5 and the default case is out of reach.
    switch (pick(depth < 2 ? 7 : 6)) {
      case 0: return Geometry{Point{coord()}};
      case 1: return Geometry{LineString{coords(pick(4))}};
      case 2: return Geometry{polygon()};
      case 3: return Geometry{MultiPoint{coords(pick(4))}};
      case 4: return Geometry{MultiLineString{repeat_made(pick(3), [&] { return LineString{coords(pick(4))}; })}};
      case 5: return Geometry{MultiPolygon{repeat_made(pick(3), [&] { return polygon(); })}};
      default: return Geometry{GeometryCollection{repeat_made(pick(4), [&] { return next(depth + 1); })}};
    }
  }

 private:
  // Yields 0 to n - 1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  double number() {
    switch (pick(4)) {
      case 0: return std::uniform_real_distribution<double>(-180, 180)(random_);
      case 1: return static_cast<double>(std::uniform_int_distribution<int>(-1000, 1000)(random_));
      // Exponents from -1000 to 999 keep the result finite, since a double reaches almost 2^1024.
      case 2: return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random_), pick(2000) - 1000);
      default: return std::round(std::uniform_real_distribution<double>(-90, 90)(random_) * 1e7) / 1e7;
    }
  }
  // Braces evaluate left to right, so x is drawn before y; plain function arguments would leave
  // that order open.
  Coord coord() { return {number(), number()}; }
  CoordList coords(int n) {
    return repeat_made(n, [&] { return coord(); });
  }
  CoordList ring() {
    CoordList ring = coords(pick(4));
    // The reader closes open polygon rings, so an open one would come back with an extra
    // coordinate and not compare equal. A single drawn coordinate gives a ring of two equal ones.
    if (!ring.empty()) ring.push_back(ring.front());
    return ring;
  }
  Polygon polygon() {
    Polygon p{ring(), repeat_made(pick(3), [&] { return ring(); })};
    // Interiors drawn beside an empty exterior stay about half the time, so that a polygon whose
    // first ring is empty is tested too.
    if (p.exterior.empty() && pick(2) == 0) p.interiors.clear();
    return p;
  }
  std::mt19937_64 random_;
};

TEST(Wkt, WrittenTextReadsBackAsTheSameGeometry) {
  RandomGeometries random(57);
  for (int i = 0; i < 2000; ++i) {
    const Geometry geometry = random.next();
    const std::string text = write_wkt(geometry);
    // Plain decimals of extreme magnitude can run to some 300 digits, so the trace is cut.
    SCOPED_TRACE(text.substr(0, 400));
    const auto read = parse_wkt(text);
    ASSERT_TRUE(read) << read.error();
    // Equality is exact, so the writer must give enough digits to restore each double. EXPECT_TRUE
    // keeps both geometries out of the failure output.
    EXPECT_TRUE(*read == geometry);
  }
}

}  // namespace
}  // namespace ombrel::graph::features::spatial
