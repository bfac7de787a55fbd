#include "ombrel/graph/features/spatial/buffer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ombrel/graph/features/spatial/centroid.hpp"
#include "ombrel/graph/features/spatial/detail/geos.hpp"

namespace ombrel::graph::features::spatial {
namespace {

using Result = std::expected<Geometry, std::string>;

constexpr int kCircleSegments = 32;
// GEOS's arcs are drawn with this many segments per quarter circle (32 per circle).
constexpr int kQuadrantSegments = kCircleSegments / 4;
constexpr const char* kBufferOperation = "buffer";

// The mean of a degree of latitude and a degree of longitude at the centroid's latitude; one
// degree of latitude when the geometry has no centroid.
double metres_per_degree(const Geometry& geometry) {
  const auto centroid = geometry_centroid(geometry);
  if (!centroid) return kMetresPerDegree;
  const double cosine = std::max(std::cos(centroid->lat * std::numbers::pi / 180), 1e-12);
  return kMetresPerDegree * (1 + cosine) / 2;
}

bool is_bufferable(const Geometry& geometry) {
  return std::holds_alternative<Point>(geometry.kind) || std::holds_alternative<LineString>(geometry.kind) ||
         std::holds_alternative<Polygon>(geometry.kind) || std::holds_alternative<MultiLineString>(geometry.kind) ||
         std::holds_alternative<MultiPolygon>(geometry.kind);
}

// A circle of radius d around `centre`, from due west counter-clockwise, its ring closed.
MultiPolygon circle(const Coord& centre, double d) {
  if (d == 0) return {};
  CoordList ring;
  ring.reserve(kCircleSegments + 1);
  for (int i = 0; i < kCircleSegments; ++i) {
    const double angle = std::numbers::pi + i * 2 * std::numbers::pi / kCircleSegments;
    ring.push_back({centre.x + d * std::cos(angle), centre.y + d * std::sin(angle)});
  }
  ring.push_back(ring.front());
  return MultiPolygon{{Polygon{std::move(ring), {}}}};
}

// The GEOS buffer of a line or polygonal geometry, round joins and caps.
std::expected<MultiPolygon, std::string> geos_buffer(const Geometry& geometry, double d) {
  auto converted = detail::to_geos(geometry, kBufferOperation);
  if (!converted) return std::unexpected(std::move(converted.error()));
  auto buffered = detail::geos_checked(
      GEOSBufferWithStyle_r(detail::geos_context(), converted->get(), d, kQuadrantSegments, GEOSBUF_CAP_ROUND,
                            GEOSBUF_JOIN_ROUND, 5.0),
      kBufferOperation);
  if (!buffered) return std::unexpected(std::move(buffered.error()));
  return detail::polygons_from_geos(**buffered);
}

// Each member buffered on its own, then the pieces united.
std::expected<MultiPolygon, std::string> buffer_members(const MultiPolygon& multi, double d) {
  MultiPolygon pieces;
  for (const Polygon& member : multi.polygons) {
    auto piece = geos_buffer(Geometry{member}, d);
    if (!piece) return piece;
    std::ranges::move(piece->polygons, std::back_inserter(pieces.polygons));
  }
  auto converted = detail::to_geos(Geometry{std::move(pieces)}, kBufferOperation);
  if (!converted) return std::unexpected(std::move(converted.error()));
  auto united = detail::geos_checked(GEOSUnaryUnion_r(detail::geos_context(), converted->get()), kBufferOperation);
  if (!united) return std::unexpected(std::move(united.error()));
  return detail::polygons_from_geos(**united);
}

}  // namespace

Result geometry_buffer(const Geometry& geometry, double metres) {
  if (metres < 0) return std::unexpected("buffer(): negative distances are not supported");
  if (!std::isfinite(metres)) return std::unexpected("buffer(): distance must be a finite number");
  const double scale = metres_per_degree(geometry);
  if (!is_bufferable(geometry)) return std::unexpected("buffer(): unsupported geometry type");
  const double d = metres / scale;
  if (const auto* point = std::get_if<Point>(&geometry.kind)) return Geometry{circle(point->coord, d)};
  auto buffered = std::holds_alternative<MultiPolygon>(geometry.kind)
                      ? buffer_members(std::get<MultiPolygon>(geometry.kind), d)
                      : geos_buffer(geometry, d);
  if (!buffered) return std::unexpected(std::move(buffered.error()));
  return Geometry{std::move(*buffered)};
}

}  // namespace ombrel::graph::features::spatial
