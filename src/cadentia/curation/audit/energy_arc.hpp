#pragma once
// The energy a playlist's arc asks of each place.
#include <cstddef>

#include "cadentia/curation/types/contract_enums.hpp"

namespace cadentia::curation::audit {

// The target energy of the place at 0-based `index` of `count` places around `base`: the
// base itself under none and flat, or for fewer than two places; otherwise a rise from
// base - 0.18 to base + 0.18, the fall back, or a rise-and-fall from base - 0.16 at both ends
// to base + 0.16 in the middle, each clamped to [0, 1].
double arc_target(types::PlaylistArc arc, double base, std::size_t index, std::size_t count);

// How close `value` lies to `target`: 1 - |value - target|, clamped to [0, 1].
double fit(double value, double target);

}  // namespace cadentia::curation::audit
