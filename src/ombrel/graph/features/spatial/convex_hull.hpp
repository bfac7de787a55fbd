#pragma once
#include <expected>
#include <span>
#include <string>

#include "ombrel/graph/features/spatial/geometry.hpp"

namespace ombrel::graph::features::spatial {

// The planar convex hull of the coordinates of the points, line strings, polygons and their
// multi forms in `geometries` (collections skipped, coordinates that are not finite left out),
// as a polygon whose closed ring runs counter-clockwise; degenerate for one distinct coordinate
// or collinear ones. Fails with "convex_hull(): no points to hull" when there is no coordinate,
// or with an error text of the geometry library. Pure; thread-safe.
[[nodiscard]] std::expected<Geometry, std::string> geometries_convex_hull(std::span<const Geometry> geometries);

}  // namespace ombrel::graph::features::spatial
