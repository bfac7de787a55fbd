#pragma once
#include <expected>
#include <string>

#include "ombrel/graph/features/spatial/geometry.hpp"

namespace ombrel::graph::features::spatial {

// The geodesic metres from (lat, lon) to the planar nearest point of a point, line string,
// polygon or multi-polygon; 0 inside. Fails with "Unsupported geometry for distance" for the
// other kinds and "Cannot determine closest point" for a geometry without one.
[[nodiscard]] std::expected<double, std::string> point_to_geometry_distance_m(const Geometry& geometry, double lat,
                                                                             double lon);

// 0 when a and b intersect, else the geodesic metres between their centroids (their errors
// returned).
[[nodiscard]] std::expected<double, std::string> geometry_to_geometry_distance_m(const Geometry& a,
                                                                                const Geometry& b);

}  // namespace ombrel::graph::features::spatial
