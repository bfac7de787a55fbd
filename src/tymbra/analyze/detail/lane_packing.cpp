/*
 * Builds the table of lane orders, one per mask: mask 5 gives lanes 0 and 2, then the initial
 * zeros.
 */
#include "tymbra/analyze/detail/lane_packing.hpp"

namespace tymbra::analyze::detail {

LanePacking::LanePacking() {
  for (unsigned mask = 0; mask < lanes.size(); ++mask) {
    std::size_t at = 0;
    for (std::size_t l = 0; l < dsp::kLanes; ++l) {
      if (mask >> l & 1u) lanes[mask][at++] = static_cast<std::int32_t>(l);
    }
  }
}

const LanePacking kLanePacking;

}  // namespace tymbra::analyze::detail
