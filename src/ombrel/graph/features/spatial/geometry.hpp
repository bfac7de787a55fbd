#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace ombrel::graph::features::spatial {

// One position in degrees: x = longitude, y = latitude (the order of WKT).
struct Coord {
  double x = 0;
  double y = 0;
  bool operator==(const Coord&) const = default;
};

// A sequence of coordinates; a ring is one whose last coordinate equals its first.
using CoordList = std::vector<Coord>;

struct Point {
  Coord coord;
  bool operator==(const Point&) const = default;
};
struct LineString {
  CoordList coords;
  bool operator==(const LineString&) const = default;
};
// An exterior ring and its holes; an empty exterior is the empty polygon.
struct Polygon {
  CoordList exterior;
  std::vector<CoordList> interiors;
  bool operator==(const Polygon&) const = default;
};
struct MultiPoint {
  CoordList points;
  bool operator==(const MultiPoint&) const = default;
};
struct MultiLineString {
  std::vector<LineString> lines;
  bool operator==(const MultiLineString&) const = default;
};
struct MultiPolygon {
  std::vector<Polygon> polygons;
  bool operator==(const MultiPolygon&) const = default;
};
struct Geometry;
struct GeometryCollection {
  std::vector<Geometry> members;
  bool operator==(const GeometryCollection& other) const;
};

// A two-dimensional geometry of one of the seven kinds WKT yields. Shared between threads as
// std::shared_ptr<const Geometry> and never changed once built.
struct Geometry {
  using Kind = std::variant<Point, LineString, Polygon, MultiPoint, MultiLineString, MultiPolygon,
                            GeometryCollection>;
  Kind kind;
  bool operator==(const Geometry&) const = default;
};

// The smallest axis-aligned box holding a set of coordinates.
struct BoundingBox {
  Coord min;
  Coord max;
  bool operator==(const BoundingBox&) const = default;
};

// Whether for_each_coord goes into the members of geometry collections.
enum class CollectionMembers : std::uint8_t { Visited, Skipped };

// Calls `visit` on every coordinate of `geometry` in order: rings exterior first, members in
// turn.
void for_each_coord(const Geometry& geometry, CollectionMembers members,
                    const std::function<void(const Coord&)>& visit);

// The box of every coordinate of `geometry`; none when it has no coordinates.
std::optional<BoundingBox> bounding_box(const Geometry& geometry);

}  // namespace ombrel::graph::features::spatial
