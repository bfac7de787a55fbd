/*
 * Builds, during static initialisation, the permutation table that pack_lanes indexes by mask; row
 * 5 begins 0, 2.
 */
#include "tymbra/dsp/lanes.hpp"

namespace tymbra::dsp {

LanePacking::LanePacking() {
  for (unsigned mask = 0; mask < lanes.size(); ++mask) {
    std::size_t at = 0;
    for (std::size_t l = 0; l < kLanes; ++l) {
      if (mask >> l & 1u) lanes[mask][at++] = static_cast<std::int32_t>(l);
    }
  }
}

const LanePacking kLanePacking;

}  // namespace tymbra::dsp
