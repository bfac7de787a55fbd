/*
 * Turns a place in the playlist into a wanted energy, and a value and target into a closeness
 * score, as plain arithmetic without shared state.
 */
#include "cadentia/curation/audit/energy_arc.hpp"

#include <algorithm>
#include <cmath>

namespace cadentia::curation::audit {

double arc_target(types::PlaylistArc arc, double base, std::size_t index, std::size_t count) {
  using types::PlaylistArc;
  if (count < 2 || arc == PlaylistArc::kNone || arc == PlaylistArc::kFlat) return base;
  // The return above leaves `count` at 2 or more, so the divisor cannot be zero.
  const double t = static_cast<double>(index) / static_cast<double>(count - 1);
  double target = base;
  switch (arc) {
    case PlaylistArc::kRise: target = base - 0.18 + 0.36 * t; break;
    case PlaylistArc::kFall: target = base + 0.18 - 0.36 * t; break;
    // With base 0.5 and index 1 of 5, t = 0.25 and the target is 0.34 + 0.32 * 0.5 = 0.5.
    case PlaylistArc::kRiseAndFall: target = base - 0.16 + 0.32 * (1.0 - std::abs(2.0 * t - 1.0)); break;
    case PlaylistArc::kNone:
    case PlaylistArc::kFlat: break;
  }
  return std::clamp(target, 0.0, 1.0);
}

double fit(double value, double target) { return std::clamp(1.0 - std::abs(value - target), 0.0, 1.0); }

}  // namespace cadentia::curation::audit
