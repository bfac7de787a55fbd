#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::onset {

// Onset frames (ascending envelope indices) picked from `onset_envelope`, or from the envelope
// of `signal` when no envelope is given (the signal is ignored otherwise). Each envelope value
// is scaled by the envelope's peak within 2 s on either side; an index is an onset when it is the local maximum over the previous
// 30 ms and the next index, exceeds the local mean (100 ms back, 100 ms + 2 indices ahead) by
// 0.07, and lies at least 30 ms after the previous onset. An envelope whose peak is not > 0
// gives no onsets. Fails with InvalidParameter `y` when neither input is given.
[[nodiscard]] std::expected<std::vector<std::size_t>, error::TymbraError> onset_detect(
    std::optional<std::span<const float>> signal, std::optional<std::span<const float>> onset_envelope,
    std::uint32_t sample_rate);

}  // namespace tymbra::onset
