/*
 * Answers distances in metres by doing the planar work in degrees first and measuring on the
 * ellipsoid last. From a point, a containment test settles the zero case, then GEOS finds the
 * nearest point of the shape and geodesic_distance measures to it. Between two geometries, an
 * intersection test settles zero and otherwise the centroids are measured. The first step to fail
 * ends the call with its error.
 */
#include "ombrel/graph/features/spatial/geometry_distance.hpp"

#include "ombrel/graph/features/spatial/centroid.hpp"
#include "ombrel/graph/features/spatial/detail/geos.hpp"
#include "ombrel/graph/features/spatial/geodesic_measures.hpp"
#include "ombrel/graph/features/spatial/predicates.hpp"

namespace ombrel::graph::features::spatial {
namespace {

using Distance = std::expected<double, std::string>;

constexpr const char* kUnsupported = "Unsupported geometry for distance";
constexpr const char* kNoClosestPoint = "Cannot determine closest point";
constexpr const char* kNearestPoints = "nearest points";

// Screens out shapes that offer nothing to be near to. The final true serves points; the caller
// has already refused the unsupported kinds that would also reach it.
bool has_closest_point(const Geometry& geometry) {
  if (const auto* line = std::get_if<LineString>(&geometry.kind)) return line->coords.size() >= 2;
  if (const auto* polygon = std::get_if<Polygon>(&geometry.kind)) return !polygon->exterior.empty();
  if (const auto* multi = std::get_if<MultiPolygon>(&geometry.kind)) {
    for (const Polygon& member : multi->polygons) {
      if (!member.exterior.empty()) return true;
    }
    return false;
  }
  return true;
}

// The planar point of `geometry` nearest to p, by GEOS.
std::expected<Coord, std::string> closest_point(const Geometry& geometry, const Coord& p) {
  auto target = detail::to_geos(geometry, kNearestPoints);
  if (!target) return std::unexpected(std::move(target.error()));
  auto from = detail::to_geos(Geometry{Point{p}}, kNearestPoints);
  if (!from) return std::unexpected(std::move(from.error()));
  GEOSContextHandle_t ctx = detail::geos_context();
  // GEOS puts the point on its first argument first, so the target must lead; with the arguments
  // swapped, front() below would be p itself and the distance 0.
  GEOSCoordSequence* pair = GEOSNearestPoints_r(ctx, target->get(), from->get());
  // The line string takes ownership of the sequence, so pair is not destroyed here. A null pair is
  // passed on as null, which geos_checked turns into the error.
  auto checked = detail::geos_checked(pair == nullptr ? nullptr : GEOSGeom_createLineString_r(ctx, pair), kNearestPoints);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return detail::coords_from_geos(**checked).front();
}

}  // namespace

Distance point_to_geometry_distance_m(const Geometry& geometry, double lat, double lon) {
  // Longitude comes first here but latitude first in geodesic_distance. A point on a ring is not
  // inside and goes on to the nearest-point search.
  if (geometry_contains_point(geometry, lon, lat)) return 0.0;
  const bool supported = std::holds_alternative<Point>(geometry.kind) ||
                         std::holds_alternative<LineString>(geometry.kind) ||
                         std::holds_alternative<Polygon>(geometry.kind) ||
                         std::holds_alternative<MultiPolygon>(geometry.kind);
  if (!supported) return std::unexpected(kUnsupported);
  if (!has_closest_point(geometry)) return std::unexpected(kNoClosestPoint);
  auto nearest = closest_point(geometry, Coord{lon, lat});
  if (!nearest) return std::unexpected(std::move(nearest.error()));
  return geodesic_distance(lat, lon, nearest->y, nearest->x);
}

Distance geometry_to_geometry_distance_m(const Geometry& a, const Geometry& b) {
  auto intersect = geometries_intersect(a, b);
  if (!intersect) return std::unexpected(std::move(intersect.error()));
  if (*intersect) return 0.0;
  auto ca = geometry_centroid(a);
  if (!ca) return std::unexpected(std::move(ca.error()));
  auto cb = geometry_centroid(b);
  if (!cb) return std::unexpected(std::move(cb.error()));
  return geodesic_distance(ca->lat, ca->lon, cb->lat, cb->lon);
}

}  // namespace ombrel::graph::features::spatial
