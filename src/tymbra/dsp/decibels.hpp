#pragma once
#include "tymbra/types/matrix.hpp"

namespace tymbra::dsp {

// core::spectrum::power_to_db's decibels (10 log10(max(x, 1e-10)), NaN counting as 1e-10, floored
// 80 dB below the largest) with a logarithm that vectorises, within a few units in the last
// place of the library's. Works in the given matrix: pass an rvalue to convert without a copy.
types::Matrix decibels_of_power(types::Matrix power);

}  // namespace tymbra::dsp
