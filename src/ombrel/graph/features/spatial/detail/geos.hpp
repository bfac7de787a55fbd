#pragma once
// The spatial module's bridge to GEOS: the calling thread's context, ownership of GEOS
// geometries, conversion both ways, and error texts that name the failed operation.
#include <geos_c.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "ombrel/graph/features/spatial/geometry.hpp"

namespace ombrel::graph::features::spatial::detail {

// The calling thread's GEOS context (the reentrant API wants one per thread), made on first use.
GEOSContextHandle_t geos_context();

struct GeosDeleter {
  void operator()(GEOSGeometry* geometry) const;
};
// A GEOS geometry owned by the thread that made it.
using GeosGeometry = std::unique_ptr<GEOSGeometry, GeosDeleter>;

// `result` owned, or, when GEOS returned none, "<operation> failed in the geometry library: "
// and GEOS's last message.
[[nodiscard]] std::expected<GeosGeometry, std::string> geos_checked(GEOSGeometry* result, std::string_view operation);
// The answer of a GEOS predicate (0 or 1), or the same error for its exception value.
[[nodiscard]] std::expected<bool, std::string> geos_checked(char result, std::string_view operation);

// The magnitude past which GEOS's arithmetic breaks down (its buffer crashes from about 1e100),
// kept far below that and far above any coordinate in degrees.
inline constexpr double kMaxGeosCoordinate = 1e15;

// Nothing, or "<operation> refused: ..." when a coordinate is not finite or exceeds
// kMaxGeosCoordinate in magnitude.
[[nodiscard]] std::expected<void, std::string> geos_can_take(const Geometry& geometry, std::string_view operation);

// `geometry` in GEOS form; fails as geos_can_take does, or with the error of a shape GEOS
// refuses (a ring of fewer than four coordinates, a line string of one).
[[nodiscard]] std::expected<GeosGeometry, std::string> to_geos(const Geometry& geometry, std::string_view operation);
// The polygons of a GEOS result, its lines and points left out; empty polygons are dropped.
[[nodiscard]] MultiPolygon polygons_from_geos(const GEOSGeometry& geometry);
// The coordinates of a GEOS point, line string or polygon's exterior ring.
[[nodiscard]] CoordList coords_from_geos(const GEOSGeometry& geometry);

// The side of p against the line a to b: 1 left, -1 right, 0 on it, by GEOS's robust
// orientation predicate.
int orientation(const Coord& a, const Coord& b, const Coord& p);

// While one lives, every checked GEOS result on this thread counts as a failure, so tests can
// reach the error paths that real inputs only rarely take.
class ScopedGeosFailure {
 public:
  ScopedGeosFailure();
  ~ScopedGeosFailure();
  ScopedGeosFailure(const ScopedGeosFailure&) = delete;
  ScopedGeosFailure& operator=(const ScopedGeosFailure&) = delete;
};

}  // namespace ombrel::graph::features::spatial::detail
