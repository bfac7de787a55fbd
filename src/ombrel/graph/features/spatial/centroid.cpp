/*
 * Computes planar centroids as weighted means, choosing the weight by the kind of geometry. Shapes
 * that lack the preferred measure fall back to a lower one: area, then segment length, then a
 * plain count of coordinates. The work is done in x, y order and only the last step turns the
 * result into latitude and longitude.
 */
#include "ombrel/graph/features/spatial/centroid.hpp"

#include <cmath>
#include <optional>

#include "common/overloaded.hpp"
#include "ombrel/graph/features/spatial/wkt_reader.hpp"

namespace ombrel::graph::features::spatial {
namespace {

constexpr const char* kNoCentroid = "Could not calculate centroid for geometry";

// Running totals of weights and weighted coordinates, divided only when the mean is asked for.
// Weights may be negative, which is how holes are taken away.
struct WeightedSum {
  double weight = 0;
  double x = 0;
  double y = 0;
  void add(double w, double cx, double cy) {
    weight += w;
    x += w * cx;
    y += w * cy;
  }
  std::optional<Coord> mean() const {
    // Nothing was added, or the weights cancelled out; either way there is no mean and the
    // division must not run.
    if (weight == 0) return std::nullopt;
    return Coord{x / weight, y / weight};
  }
};

// Segments weighted by their length; only when none has a length, the starts of the
// zero-length segments and the coordinates of one-coordinate lines.
class LineCentroid {
 public:
  void add(const CoordList& coords) {
    // A single coordinate forms no segment, so the loop below would miss it.
    if (coords.size() == 1) points_.add(1, coords[0].x, coords[0].y);
    for (std::size_t i = 1; i < coords.size(); ++i) {
      const Coord& a = coords[i - 1];
      const Coord& b = coords[i];
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      if (length == 0) {
        points_.add(1, a.x, a.y);
      } else {
        // Each segment counts as its midpoint. For (0,0), (4,0), (4,2) the lengths are 4 and 2, so
        // x is (4 * 2 + 2 * 4) / 6 = 2.67 and y is (4 * 0 + 2 * 1) / 6 = 0.33.
        segments_.add(length, (a.x + b.x) / 2, (a.y + b.y) / 2);
      }
    }
  }
  std::optional<Coord> centroid() const {
    if (auto by_length = segments_.mean()) return by_length;
    return points_.mean();
  }

 private:
  WeightedSum segments_;
  WeightedSum points_;
};

// The area a ring encloses and its centroid, measured from its first coordinate to keep
// the products small.
struct RingMoments {
  double area = 0;
  Coord centroid;
};
RingMoments ring_moments(const CoordList& ring) {
  if (ring.size() < 3) return {};
  const Coord origin = ring[0];
  double twice_area = 0, cx = 0, cy = 0;
  // Splits the ring into triangles that share the first coordinate; each cross product is twice a
  // signed triangle area. A closing coordinate adds zero, so open and closed rings give the same
  // result. A square of side 2 from (0,0) gives crosses 4 and 4, twice_area 8 and cx 24, so x is
  // 24 / (3 * 8) = 1.
  for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
    const double x0 = ring[i].x - origin.x, y0 = ring[i].y - origin.y;
    const double x1 = ring[i + 1].x - origin.x, y1 = ring[i + 1].y - origin.y;
    const double cross = x0 * y1 - x1 * y0;
    twice_area += cross;
    cx += (x0 + x1) * cross;
    cy += (y0 + y1) * cross;
  }
  if (twice_area == 0) return {};
  // The sign of the area cancels in the divisions and is dropped from the area itself, so the
  // direction of a ring does not matter and holes can be subtracted whichever way they run.
  return {std::abs(twice_area) / 2, {origin.x + cx / (3 * twice_area), origin.y + cy / (3 * twice_area)}};
}

// Polygons weighted by area, holes subtracting; the exterior rings of polygons without area
// stand in as lines when no polygon has any.
class PolygonCentroid {
 public:
  void add(const Polygon& polygon) {
    const RingMoments exterior = ring_moments(polygon.exterior);
    WeightedSum sum;
    sum.add(exterior.area, exterior.centroid.x, exterior.centroid.y);
    for (const CoordList& hole : polygon.interiors) {
      const RingMoments h = ring_moments(hole);
      sum.add(-h.area, h.centroid.x, h.centroid.y);
    }
    // Happens for a collinear or too short exterior, or when the holes take away exactly its area.
    if (sum.weight == 0) {
      outlines_.add(polygon.exterior);
      return;
    }
    // add multiplies by the weight again, so the polygon enters with its own centroid and its net
    // area.
    area_.add(sum.weight, sum.x / sum.weight, sum.y / sum.weight);
  }
  std::optional<Coord> centroid() const {
    if (auto by_area = area_.mean()) return by_area;
    return outlines_.centroid();
  }

 private:
  WeightedSum area_;
  LineCentroid outlines_;
};

std::optional<Coord> centroid_of(const Geometry& geometry) {
  return std::visit(common::Overloaded{
                        [](const Point& p) -> std::optional<Coord> { return p.coord; },
                        [](const LineString& l) {
                          LineCentroid c;
                          c.add(l.coords);
                          return c.centroid();
                        },
                        [](const MultiLineString& m) {
                          LineCentroid c;
                          for (const LineString& l : m.lines) c.add(l.coords);
                          return c.centroid();
                        },
                        [](const Polygon& p) {
                          PolygonCentroid c;
                          c.add(p);
                          return c.centroid();
                        },
                        [](const MultiPolygon& m) {
                          PolygonCentroid c;
                          for (const Polygon& p : m.polygons) c.add(p);
                          return c.centroid();
                        },
                        [](const MultiPoint& m) {
                          WeightedSum sum;
                          for (const Coord& c : m.points) sum.add(1, c.x, c.y);
                          return sum.mean();
                        },
                        [](const GeometryCollection&) -> std::optional<Coord> { return std::nullopt; },
                    },
                    geometry.kind);
}

}  // namespace

std::expected<LatLon, std::string> geometry_centroid(const Geometry& geometry) {
  const std::optional<Coord> c = centroid_of(geometry);
  if (!c) return std::unexpected(kNoCentroid);
  return LatLon{c->y, c->x};
}

std::expected<LatLon, std::string> wkt_centroid(std::string_view text) {
  auto geometry = parse_wkt(text);
  if (!geometry) return std::unexpected(std::move(geometry.error()));
  return geometry_centroid(*geometry);
}

}  // namespace ombrel::graph::features::spatial
