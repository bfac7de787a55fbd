#pragma once
#include <cstddef>
#include <span>

namespace tymbra::analyze::detail {

// The spectral contrast of bins [start, end) of `magnitude` (start < end): log10 of the band's
// peak over log10 of its valley, the values at sorted position m - 1 - i and i of the band's
// magnitudes floored at 1e-10, for m bins and i = floor(m * quantile) (at most m - 1).
float band_contrast(std::span<const float> magnitude, std::size_t start, std::size_t end, float quantile);

}  // namespace tymbra::analyze::detail
