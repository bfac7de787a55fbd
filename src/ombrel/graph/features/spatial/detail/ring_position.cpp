#include "ombrel/graph/features/spatial/detail/ring_position.hpp"

#include <algorithm>

#include "ombrel/graph/features/spatial/detail/geos.hpp"

namespace ombrel::graph::features::spatial::detail {
namespace {

bool within_box(const Coord& a, const Coord& b, const Coord& p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

}  // namespace

RingPosition ring_position(const CoordList& ring, const Coord& p) {
  if (ring.empty()) return RingPosition::Outside;
  bool inside = false;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Coord& a = ring[i];
    const Coord& b = ring[(i + 1) % ring.size()];  // the closing segment, if the ring is open
    const bool straddles = (a.y > p.y) != (b.y > p.y);
    if (!straddles && !within_box(a, b, p)) continue;
    const int side = orientation(a, b, p);
    if (side == 0 && within_box(a, b, p)) return RingPosition::OnBoundary;
    // An upward segment crosses the ray to the right of p when p lies on its left.
    if (straddles && side == (b.y > a.y ? 1 : -1)) inside = !inside;
  }
  return inside ? RingPosition::Inside : RingPosition::Outside;
}

bool polygon_interior_holds(const Polygon& polygon, const Coord& p) {
  if (ring_position(polygon.exterior, p) != RingPosition::Inside) return false;
  return std::ranges::all_of(polygon.interiors,
                             [&](const CoordList& hole) { return ring_position(hole, p) == RingPosition::Outside; });
}

}  // namespace ombrel::graph::features::spatial::detail
