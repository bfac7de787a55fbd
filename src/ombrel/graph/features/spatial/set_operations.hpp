#pragma once
#include <expected>
#include <string>

#include "ombrel/graph/features/spatial/geometry.hpp"

namespace ombrel::graph::features::spatial {

// A polygon as a multi-polygon of one, a multi-polygon as it is; fails with "boolean ops
// require polygonal input — use buffer() to convert lines/points first" for other kinds.
[[nodiscard]] std::expected<MultiPolygon, std::string> to_multipolygon(const Geometry& geometry);

// The planar boolean operations of two polygonal geometries (a converted before b), as a
// multi-polygon that may have no members. A geometry-library failure (invalid input, say)
// comes back as an error text naming the operation. Pure; thread-safe.
[[nodiscard]] std::expected<Geometry, std::string> geometry_union(const Geometry& a, const Geometry& b);
[[nodiscard]] std::expected<Geometry, std::string> geometry_intersection(const Geometry& a, const Geometry& b);
// a minus b.
[[nodiscard]] std::expected<Geometry, std::string> geometry_difference(const Geometry& a, const Geometry& b);

}  // namespace ombrel::graph::features::spatial
