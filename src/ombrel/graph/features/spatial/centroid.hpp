#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "ombrel/graph/features/spatial/geometry.hpp"

namespace ombrel::graph::features::spatial {

// A geographic point in degrees, latitude first (the reverse of a geometry's x, y).
struct LatLon {
  double lat = 0;
  double lon = 0;
  bool operator==(const LatLon&) const = default;
};

// The planar centroid of `geometry` on its degree coordinates: lines weighted by length,
// polygons by area with holes subtracting, multi-points by count. Fails with "Could not
// calculate centroid for geometry" for a geometry without coordinates and for a collection.
[[nodiscard]] std::expected<LatLon, std::string> geometry_centroid(const Geometry& geometry);

// The centroid of the geometry of a WKT text; the parse error is returned unchanged.
[[nodiscard]] std::expected<LatLon, std::string> wkt_centroid(std::string_view text);

}  // namespace ombrel::graph::features::spatial
