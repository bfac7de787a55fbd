/*
 * Gathers the finite coordinates of all inputs into one multi-point, lets GEOS compute the hull,
 * and returns it as a polygon. GEOS may answer with a point, a segment or a polygon, and the ring
 * is closed and turned to one form for all three.
 */
#include "ombrel/graph/features/spatial/convex_hull.hpp"

#include <algorithm>
#include <cmath>

#include "ombrel/graph/features/spatial/detail/geos.hpp"

namespace ombrel::graph::features::spatial {
namespace {

constexpr const char* kHullOperation = "convex hull";

// Expects a closed ring; the sum is positive when it runs counter-clockwise. The triangle (0,0),
// (1,0), (0,1), (0,0) gives 1.
double twice_signed_area(const CoordList& ring) {
  double sum = 0;
  for (std::size_t i = 1; i < ring.size(); ++i) sum += ring[i - 1].x * ring[i].y - ring[i].x * ring[i - 1].y;
  return sum;
}

// The hull's point, segment or ring as a closed counter-clockwise ring.
CoordList closed_ring(CoordList coords) {
  // A lone coordinate equals itself, so the size test is what doubles it. A segment a, b becomes
  // a, b, a, whose area is zero, so it is not reversed. The list must not be empty, which the
  // caller checks.
  if (coords.front() != coords.back() || coords.size() == 1) coords.push_back(coords.front());
  if (twice_signed_area(coords) < 0) std::ranges::reverse(coords);
  return coords;
}

}  // namespace

std::expected<Geometry, std::string> geometries_convex_hull(std::span<const Geometry> geometries) {
  MultiPoint gathered;
  for (const Geometry& geometry : geometries) {
    // The hull cannot order a coordinate that is not finite, so it is left out.
    for_each_coord(geometry, CollectionMembers::Skipped, [&](const Coord& c) {
      if (std::isfinite(c.x) && std::isfinite(c.y)) gathered.points.push_back(c);
    });
  }
  if (gathered.points.empty()) return std::unexpected("convex_hull(): no points to hull");
  auto points = detail::to_geos(Geometry{std::move(gathered)}, kHullOperation);
  if (!points) return std::unexpected(std::move(points.error()));
  auto hull = detail::geos_checked(GEOSConvexHull_r(detail::geos_context(), points->get()), kHullOperation);
  if (!hull) return std::unexpected(std::move(hull.error()));
  CoordList coords = detail::coords_from_geos(**hull);
  if (coords.empty()) return std::unexpected("convex_hull(): no points to hull");
  return Geometry{Polygon{closed_ring(std::move(coords)), {}}};
}

}  // namespace ombrel::graph::features::spatial
