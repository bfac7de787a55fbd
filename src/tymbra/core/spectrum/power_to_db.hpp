#pragma once
#include "tymbra/types/matrix.hpp"

namespace tymbra::core::spectrum {

// Decibels of power values: 10*log10(max(x, 1e-10)) (NaN counts as 1e-10), reference 1.0,
// then floored at 80 dB below the largest result. Same shape as the input; never fails.
// Works in the given matrix: pass an rvalue to convert without a copy.
types::Matrix power_to_db(types::Matrix power);

}  // namespace tymbra::core::spectrum
