#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ombrel/graph/features/spatial/centroid.hpp"
#include "ombrel/graph/features/spatial/geometry.hpp"

// The spatial data of a node as a query caches it, and a spatial argument as it resolves.
// Geometries are shared handles into the graph's parse cache and are only read.
namespace ombrel::graph::languages::cypher::executor {

using SharedGeometry = std::shared_ptr<const features::spatial::Geometry>;

// A shared geometry and its bounding box (none for a geometry without coordinates).
struct BoxedGeometry {
  SharedGeometry geometry;
  std::optional<features::spatial::BoundingBox> box;
};

// What a node's type makes of its properties: a location, a geometry, and named shapes and
// points. A point is (latitude, longitude).
struct NodeSpatialData {
  std::optional<features::spatial::LatLon> location;
  std::optional<BoxedGeometry> geometry;
  std::map<std::string, BoxedGeometry, std::less<>> shapes;
  std::map<std::string, features::spatial::LatLon, std::less<>> points;
};

// A spatial argument resolved to a point or to a geometry.
struct ResolvedSpatial {
  std::variant<features::spatial::LatLon, BoxedGeometry> form;

  const features::spatial::LatLon* point() const { return std::get_if<features::spatial::LatLon>(&form); }
  const BoxedGeometry* shape() const { return std::get_if<BoxedGeometry>(&form); }
};

// How many node entries this process has computed for node spatial caches: a probe for tests
// of the once-per-query computation.
std::uint64_t node_spatial_entries_computed();

}  // namespace ombrel::graph::languages::cypher::executor
