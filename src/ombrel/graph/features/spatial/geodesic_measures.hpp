#pragma once
#include <expected>
#include <string>

#include "ombrel/graph/features/spatial/geometry.hpp"

namespace ombrel::graph::features::spatial {

// Measures on the WGS-84 ellipsoid, in metres and square metres. Coordinates are taken as
// given (no range check); every function is pure and thread-safe.

// The geodesic distance between two points, latitude before longitude.
double geodesic_distance(double lat1, double lon1, double lat2, double lon2);

// The summed geodesic lengths of the line strings and of every ring of the polygons; 0 for
// points, multi-points and collections.
double geometry_length_m(const Geometry& geometry);

// The length of the line strings, or of the polygons' exterior rings only; fails with
// "perimeter() requires a polygon or line geometry" for the other kinds.
[[nodiscard]] std::expected<double, std::string> geometry_perimeter_m(const Geometry& geometry);

// The area each polygon encloses, its exterior less its holes, whatever way each ring runs;
// fails with "area() requires a polygon geometry" for the kinds without area.
[[nodiscard]] std::expected<double, std::string> geometry_area_m2(const Geometry& geometry);

}  // namespace ombrel::graph::features::spatial
