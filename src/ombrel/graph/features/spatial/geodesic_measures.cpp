/*
 * Measures lengths and areas on the WGS-84 ellipsoid through GeographicLib. Line and ring lengths
 * add up geodesic_distance over consecutive coordinates, while areas go through GeographicLib's
 * polygon accumulator. The public functions that take a geometry dispatch on its kind: the length
 * function answers 0 for kinds it does not measure, the other two return an error. Coordinates are
 * stored as x, y but passed on as latitude, longitude, so the calls here swap them.
 */
#include "ombrel/graph/features/spatial/geodesic_measures.hpp"

#include <cmath>

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/PolygonArea.hpp>

#include "common/overloaded.hpp"

namespace ombrel::graph::features::spatial {
namespace {

using Measure = std::expected<double, std::string>;

constexpr const char* kPerimeterKinds = "perimeter() requires a polygon or line geometry";
constexpr const char* kAreaKinds = "area() requires a polygon geometry";

double path_length(const CoordList& coords) {
  double total = 0;
  // Starting at 1 makes a list of none or one coordinate 0 metres long. Nothing joins the last
  // coordinate to the first, so a ring counts in full only when its last coordinate repeats its
  // first.
  for (std::size_t i = 1; i < coords.size(); ++i) {
    total += geodesic_distance(coords[i - 1].y, coords[i - 1].x, coords[i].y, coords[i].x);
  }
  return total;
}

double lines_length(const MultiLineString& multi) {
  double total = 0;
  for (const LineString& l : multi.lines) total += path_length(l.coords);
  return total;
}

double rings_length(const Polygon& polygon) {
  double total = path_length(polygon.exterior);
  for (const CoordList& hole : polygon.interiors) total += path_length(hole);
  return total;
}

// The area a ring encloses: the magnitude of its signed area, so either direction counts.
double ring_area(const CoordList& ring) {
  GeographicLib::PolygonArea area(GeographicLib::Geodesic::WGS84());
  for (const Coord& c : ring) area.AddPoint(c.y, c.x);
  double perimeter = 0;
  double signed_area = 0;
  // The flags ask for counter-clockwise as positive and for a signed result. Without the sign, a
  // clockwise ring would yield the rest of the ellipsoid's surface; with it, a clockwise ring of 5
  // square metres gives -5, and std::abs makes that 5.
  area.Compute(false, true, perimeter, signed_area);
  return std::abs(signed_area);
}

double polygon_area(const Polygon& polygon) {
  double total = ring_area(polygon.exterior);
  // The magnitude is taken per ring before subtracting, so a hole reduces the area whichever way
  // it runs: 100 less a hole of 30 is 70.
  for (const CoordList& hole : polygon.interiors) total -= ring_area(hole);
  return total;
}

}  // namespace

double geodesic_distance(double lat1, double lon1, double lat2, double lon2) {
  double s12 = 0;
  GeographicLib::Geodesic::WGS84().Inverse(lat1, lon1, lat2, lon2, s12);
  return s12;
}

double geometry_length_m(const Geometry& geometry) {
  return std::visit(common::Overloaded{
                        [](const LineString& l) { return path_length(l.coords); },
                        [](const Polygon& p) { return rings_length(p); },
                        [](const MultiLineString& m) { return lines_length(m); },
                        [](const MultiPolygon& m) {
                          double total = 0;
                          for (const Polygon& p : m.polygons) total += rings_length(p);
                          return total;
                        },
                        [](const auto&) { return 0.0; },
                    },
                    geometry.kind);
}

Measure geometry_perimeter_m(const Geometry& geometry) {
  return std::visit(common::Overloaded{
                        [](const LineString& l) -> Measure { return path_length(l.coords); },
                        [](const Polygon& p) -> Measure { return path_length(p.exterior); },
                        [](const MultiLineString& m) -> Measure { return lines_length(m); },
                        [](const MultiPolygon& m) -> Measure {
                          double total = 0;
                          // Holes are left out, unlike in geometry_length_m: an exterior of 400 m
                          // with a hole of 40 m has a perimeter of 400 and a length of 440.
                          for (const Polygon& p : m.polygons) total += path_length(p.exterior);
                          return total;
                        },
                        [](const auto&) -> Measure { return std::unexpected(kPerimeterKinds); },
                    },
                    geometry.kind);
}

Measure geometry_area_m2(const Geometry& geometry) {
  return std::visit(common::Overloaded{
                        [](const Polygon& p) -> Measure { return polygon_area(p); },
                        [](const MultiPolygon& m) -> Measure {
                          double total = 0;
                          for (const Polygon& p : m.polygons) total += polygon_area(p);
                          return total;
                        },
                        [](const auto&) -> Measure { return std::unexpected(kAreaKinds); },
                    },
                    geometry.kind);
}

}  // namespace ombrel::graph::features::spatial
