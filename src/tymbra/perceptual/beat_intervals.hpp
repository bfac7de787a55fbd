#pragma once
#include <cstddef>
#include <optional>
#include <span>

namespace tymbra::perceptual {

// Coefficient of variation (population deviation over mean) of the intervals between
// consecutive beats; nothing with fewer than three beats or a mean interval of 0.
std::optional<float> beat_interval_variation(std::span<const std::size_t> beats);

}  // namespace tymbra::perceptual
