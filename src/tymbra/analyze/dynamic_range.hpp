#pragma once
#include <span>

namespace tymbra::analyze {

// The spread of the frame RMS in dB: 20 log10 of the 95th over the 5th percentile of the values
// above 1e-10 (nearest rank on the sorted values); 0 with fewer than 11 such values.
float frame_dynamic_range_db(std::span<const float> rms);

}  // namespace tymbra::analyze
