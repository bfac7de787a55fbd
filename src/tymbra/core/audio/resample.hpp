#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::core::audio {

// The mono `signal` converted from `from` Hz to `to` Hz, as a new array:
// - equal rates: a copy;
// - from == 2 * to: the 31-tap half-band decimator (zero padding at both ends), n/2 samples;
// - otherwise an FFT overlap-add resampler (windowed-sinc low-pass below the lower Nyquist
//   frequency), ceil(n * to / from) samples, its filter delay removed.
// Fails with Fft ("resampler init: ...") when the rates differ and one of them is 0.
// Pure: no state survives a call; safe on any number of threads.
[[nodiscard]] std::expected<std::vector<float>, error::TymbraError> resample(std::span<const float> signal,
                                                                             std::uint32_t from, std::uint32_t to);

// The half-band path alone: output i = tap0 * x[2i] + sum over odd offsets o of tap_o * (x[2i-o] + x[2i+o]).
std::vector<float> halfband_decimate(std::span<const float> signal);
// Output i of halfband_decimate alone (i < signal.size() / 2), so a caller can produce any stretch.
float halfband_sample(std::span<const float> signal, std::size_t i);
// halfband_sample for every i in [begin, end) (end at most signal.size() / 2), into out[0, end - begin).
void halfband_samples(std::span<const float> signal, std::size_t begin, std::size_t end, float* out);

}  // namespace tymbra::core::audio
