#pragma once
#include <cstdint>

#include "ombrel/graph/features/spatial/geometry.hpp"

namespace ombrel::graph::features::spatial::detail {

enum class RingPosition : std::uint8_t { Inside, Outside, OnBoundary };

// Where `p` lies against the closed ring `ring`: by the crossing number, with an exact test
// for a point on one of its segments. A ring without coordinates holds nothing.
RingPosition ring_position(const CoordList& ring, const Coord& p);

// True when `p` is inside the exterior ring and outside every hole; a point on any ring is not.
bool polygon_interior_holds(const Polygon& polygon, const Coord& p);

}  // namespace ombrel::graph::features::spatial::detail
