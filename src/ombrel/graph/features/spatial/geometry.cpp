/*
 * Walks the coordinates of a geometry of any kind through one visitor, on which the bounding box
 * is built. for_each_coord dispatches on the kind and calls itself for the members of a
 * collection, so its recursion goes as deep as the collections are nested. Shapes without
 * coordinates cause no calls, which is how bounding_box comes to return none.
 */
#include "ombrel/graph/features/spatial/geometry.hpp"

#include <algorithm>

#include "common/overloaded.hpp"

namespace ombrel::graph::features::spatial {
namespace {

void visit_all(const CoordList& coords, const std::function<void(const Coord&)>& visit) {
  for (const Coord& c : coords) visit(c);
}

void visit_polygon(const Polygon& polygon, const std::function<void(const Coord&)>& visit) {
  visit_all(polygon.exterior, visit);
  for (const CoordList& ring : polygon.interiors) visit_all(ring, visit);
}

}  // namespace

void for_each_coord(const Geometry& geometry, CollectionMembers members,
                    const std::function<void(const Coord&)>& visit) {
  std::visit(common::Overloaded{
                 [&](const Point& p) { visit(p.coord); },
                 [&](const LineString& l) { visit_all(l.coords, visit); },
                 [&](const Polygon& p) { visit_polygon(p, visit); },
                 [&](const MultiPoint& m) { visit_all(m.points, visit); },
                 [&](const MultiLineString& m) {
                   for (const LineString& l : m.lines) visit_all(l.coords, visit);
                 },
                 [&](const MultiPolygon& m) {
                   for (const Polygon& p : m.polygons) visit_polygon(p, visit);
                 },
                 [&](const GeometryCollection& c) {
                   // Skipped applies to the outermost geometry too: a collection passed in
                   // directly then yields no coordinate.
                   if (members == CollectionMembers::Skipped) return;
                   for (const Geometry& g : c.members) for_each_coord(g, members, visit);
                 },
             },
             geometry.kind);
}

// Defined here because comparing the members needs the complete Geometry, which the header has
// only declared when it reaches this struct.
bool GeometryCollection::operator==(const GeometryCollection& other) const { return members == other.members; }

std::optional<BoundingBox> bounding_box(const Geometry& geometry) {
  std::optional<BoundingBox> box;
  for_each_coord(geometry, CollectionMembers::Visited, [&](const Coord& c) {
    if (!box) {
      // The first coordinate serves as both corners, so no sentinel values are needed: (3, 1)
      // followed by (1, 4) gives min (1, 1) and max (3, 4).
      box = BoundingBox{c, c};
      return;
    }
    box->min = {std::min(box->min.x, c.x), std::min(box->min.y, c.y)};
    box->max = {std::max(box->max.x, c.x), std::max(box->max.y, c.y)};
  });
  return box;
}

}  // namespace ombrel::graph::features::spatial
