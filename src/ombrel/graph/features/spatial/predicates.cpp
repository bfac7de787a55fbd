/*
 * Answers containment, intersection and validity questions, splitting the work between ring tests
 * and GEOS predicates. A point against a polygon or multi-polygon is settled by
 * geometry_contains_point, which builds no GEOS geometry and has no error to return. Other pairs
 * go through geos_test, except two points, which are compared directly, and container and item
 * kinds that are answered false outright.
 */
#include "ombrel/graph/features/spatial/predicates.hpp"

#include <algorithm>

#include "ombrel/graph/features/spatial/detail/geos.hpp"
#include "ombrel/graph/features/spatial/detail/ring_position.hpp"

namespace ombrel::graph::features::spatial {
namespace {

using Answer = std::expected<bool, std::string>;
using GeosTest = char (*)(GEOSContextHandle_t, const GEOSGeometry*, const GEOSGeometry*);

// Runs the GEOS test `test` on (a, b), naming `operation` in its errors.
Answer geos_test(GeosTest test, const Geometry& a, const Geometry& b, std::string_view operation) {
  // ga and gb own the converted geometries until the test has returned. Since a is converted
  // first, its error wins when both would fail.
  auto ga = detail::to_geos(a, operation);
  if (!ga) return std::unexpected(std::move(ga.error()));
  auto gb = detail::to_geos(b, operation);
  if (!gb) return std::unexpected(std::move(gb.error()));
  return detail::geos_checked(test(detail::geos_context(), ga->get(), gb->get()), operation);
}

// The strict-interior pairs: a point with a polygon or multi-polygon, in either order.
std::optional<bool> point_in_area(const Geometry& a, const Geometry& b) {
  // Returning nothing means the pair is not a point with an area, which differs from false: the
  // caller then asks GEOS. With two points, area is the second of them and the kind check yields
  // nothing.
  const auto* point = std::get_if<Point>(&a.kind);
  const Geometry* area = &b;
  if (point == nullptr) {
    point = std::get_if<Point>(&b.kind);
    area = &a;
  }
  if (point == nullptr) return std::nullopt;
  if (!std::holds_alternative<Polygon>(area->kind) && !std::holds_alternative<MultiPolygon>(area->kind)) {
    return std::nullopt;
  }
  return geometry_contains_point(*area, point->coord.x, point->coord.y);
}

}  // namespace

bool geometry_contains_point(const Geometry& geometry, double lon, double lat) {
  const Coord p{lon, lat};
  if (const auto* polygon = std::get_if<Polygon>(&geometry.kind)) return detail::polygon_interior_holds(*polygon, p);
  if (const auto* multi = std::get_if<MultiPolygon>(&geometry.kind)) {
    // A point on an edge shared by two members is inside neither, so it is not inside the whole.
    return std::ranges::any_of(multi->polygons,
                               [&](const Polygon& member) { return detail::polygon_interior_holds(member, p); });
  }
  return false;
}

Answer geometries_intersect(const Geometry& a, const Geometry& b) {
  const auto* pa = std::get_if<Point>(&a.kind);
  const auto* pb = std::get_if<Point>(&b.kind);
  if (pa != nullptr && pb != nullptr) return pa->coord == pb->coord;
  // The condition tests whether the pair was handled, not the answer. A handled false has to
  // return here, or GEOS would count a boundary point as intersecting.
  if (const std::optional<bool> inside = point_in_area(a, b)) return *inside;
  return geos_test(&GEOSIntersects_r, a, b, "intersection test");
}

Answer geometry_contains_geometry(const Geometry& container, const Geometry& item) {
  const bool item_line_or_polygon =
      std::holds_alternative<LineString>(item.kind) || std::holds_alternative<Polygon>(item.kind);
  if (std::holds_alternative<Polygon>(container.kind) || std::holds_alternative<MultiPolygon>(container.kind)) {
    if (const auto* point = std::get_if<Point>(&item.kind)) {
      return geometry_contains_point(container, point->coord.x, point->coord.y);
    }
  }
  if (std::holds_alternative<Polygon>(container.kind) && item_line_or_polygon) {
    return geos_test(&GEOSContains_r, container, item, "containment test");
  }
  if (std::holds_alternative<MultiPolygon>(container.kind) &&
      (item_line_or_polygon || std::holds_alternative<MultiPolygon>(item.kind))) {
    // Within with the item first asks the same question as contains with the container first.
    return geos_test(&GEOSWithin_r, item, container, "containment test");
  }
  return false;
}

Answer geometry_is_valid(const Geometry& geometry) {
  // Checked apart from the conversion so that an oversized coordinate is an error and not an
  // invalid shape: 1e16 exceeds the limit of 1e15 and would otherwise end in the false below.
  if (auto fits = detail::geos_can_take(geometry, "validity check"); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  // GEOS refuses to build what breaks the structural rules (a ring of three coordinates, a
  // line string of one), and such a geometry is invalid.
  auto converted = detail::to_geos(geometry, "validity check");
  if (!converted) return false;
  return detail::geos_checked(GEOSisValid_r(detail::geos_context(), converted->get()), "validity check");
}

}  // namespace ombrel::graph::features::spatial
