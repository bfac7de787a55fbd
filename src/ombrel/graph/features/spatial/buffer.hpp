#pragma once
#include <expected>
#include <string>

#include "ombrel/graph/features/spatial/geometry.hpp"

namespace ombrel::graph::features::spatial {

// Metres in one degree of latitude, the scale the buffer converts distances with.
inline constexpr double kMetresPerDegree = 111320;

// The multi-polygon that grows a point, line string, polygon or their multi forms (but a
// multi-point) by `metres`, converted to degrees at the latitude of its centroid with round
// joins and caps: a point becomes a 32-segment circle. Fails with "buffer(): negative
// distances are not supported", "buffer(): distance must be a finite number", "buffer():
// unsupported geometry type", or an error text of the geometry library. Pure; thread-safe.
[[nodiscard]] std::expected<Geometry, std::string> geometry_buffer(const Geometry& geometry, double metres);

}  // namespace ombrel::graph::features::spatial
