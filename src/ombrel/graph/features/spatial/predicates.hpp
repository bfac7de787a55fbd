#pragma once
#include <expected>
#include <string>

#include "ombrel/graph/features/spatial/geometry.hpp"

namespace ombrel::graph::features::spatial {

// Planar tests on the degree coordinates. A geometry-library failure comes back as an error
// text naming the test. Pure; thread-safe.

// True when (lon, lat) lies strictly inside a polygon, or inside any member of a multi-polygon;
// a point on a ring is not inside, and other kinds contain no point.
bool geometry_contains_point(const Geometry& geometry, double lon, double lat);

// Whether a and b share a point: two points by exact equality, a point against a polygon or a
// multi-polygon by the strict interior (a boundary point does not count), every other pair by
// the DE-9IM intersects of the geometry library, touching included.
[[nodiscard]] std::expected<bool, std::string> geometries_intersect(const Geometry& a, const Geometry& b);

// Whether `container` holds `item`: a polygon holds a point by the strict interior and a line
// string or polygon by DE-9IM contains; a multi-polygon holds a point inside a member and a line
// string, polygon or multi-polygon that is DE-9IM within it. Every other pair is false.
[[nodiscard]] std::expected<bool, std::string> geometry_contains_geometry(const Geometry& container,
                                                                          const Geometry& item);

// Whether the geometry meets the OGC Simple Features validity rules.
[[nodiscard]] std::expected<bool, std::string> geometry_is_valid(const Geometry& geometry);

}  // namespace ombrel::graph::features::spatial
