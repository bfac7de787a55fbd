/*
 * Runs union, intersection and difference through one shared path: widen both inputs to
 * multi-polygons, convert them to GEOS, apply the operation passed in as a function pointer, and
 * keep the polygons of the result. The inputs are copied and not changed. The first failing step
 * returns its error.
 */
#include "ombrel/graph/features/spatial/set_operations.hpp"

#include "ombrel/graph/features/spatial/detail/geos.hpp"

namespace ombrel::graph::features::spatial {
namespace {

using Result = std::expected<Geometry, std::string>;
using GeosOperation = GEOSGeometry* (*)(GEOSContextHandle_t, const GEOSGeometry*, const GEOSGeometry*);

// Converts a, then b, to multi-polygons and applies `operation` to them.
Result boolean_operation(const Geometry& a, const Geometry& b, GeosOperation operation, std::string_view name) {
  auto ma = to_multipolygon(a);
  if (!ma) return std::unexpected(std::move(ma.error()));
  // Both kinds are checked before anything goes to GEOS, so a wrong kind in b is reported ahead of
  // a bad coordinate in a.
  auto mb = to_multipolygon(b);
  if (!mb) return std::unexpected(std::move(mb.error()));
  auto ga = detail::to_geos(Geometry{std::move(*ma)}, name);
  if (!ga) return std::unexpected(std::move(ga.error()));
  auto gb = detail::to_geos(Geometry{std::move(*mb)}, name);
  if (!gb) return std::unexpected(std::move(gb.error()));
  auto result = detail::geos_checked(operation(detail::geos_context(), ga->get(), gb->get()), name);
  if (!result) return std::unexpected(std::move(result.error()));
  // Two squares that share only an edge intersect in a line, which is dropped here, leaving a
  // multi-polygon without members.
  return Geometry{detail::polygons_from_geos(**result)};
}

}  // namespace

std::expected<MultiPolygon, std::string> to_multipolygon(const Geometry& geometry) {
  // An empty polygon is wrapped too, giving one empty member and not an empty list.
  if (const auto* polygon = std::get_if<Polygon>(&geometry.kind)) return MultiPolygon{{*polygon}};
  if (const auto* multi = std::get_if<MultiPolygon>(&geometry.kind)) return *multi;
  return std::unexpected("boolean ops require polygonal input — use buffer() to convert lines/points first");
}

Result geometry_union(const Geometry& a, const Geometry& b) { return boolean_operation(a, b, &GEOSUnion_r, "union"); }

Result geometry_intersection(const Geometry& a, const Geometry& b) {
  return boolean_operation(a, b, &GEOSIntersection_r, "intersection");
}

Result geometry_difference(const Geometry& a, const Geometry& b) {
  return boolean_operation(a, b, &GEOSDifference_r, "difference");
}

}  // namespace ombrel::graph::features::spatial
