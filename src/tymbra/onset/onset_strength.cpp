#include "tymbra/onset/onset_strength.hpp"

#include <cmath>

#include "tymbra/core/spectrum/frames.hpp"
#include "tymbra/core/spectrum/power_to_db.hpp"

namespace tymbra::onset {
namespace {
constexpr std::size_t kLeadingZeros = 3;
}

// Band by band along each row, so that the frames are summed side by side in loops that
// vectorise; each frame still adds its bands' rises in band order, as a sum frame by frame would.
std::vector<float> envelope_from_mel_db(const types::Matrix& mel_db) {
  const std::size_t frames = mel_db.cols;
  std::vector<float> envelope(frames + 2, 0.0f);
  if (frames < 2) return envelope;
  float* sums = envelope.data() + kLeadingZeros;
  for (std::size_t m = 0; m < mel_db.rows; ++m) {
    const float* row = mel_db.data.data() + m * frames;
    for (std::size_t t = 0; t + 1 < frames; ++t) {
      const float rise = row[t + 1] - row[t];
      sums[t] += rise > 0.0f ? rise : 0.0f;  // false for NaN: it counts as 0
    }
  }
  const float inverse_bands = 1.0f / static_cast<float>(mel_db.rows);
  for (std::size_t t = 0; t + 1 < frames; ++t) sums[t] *= inverse_bands;
  return envelope;
}

std::expected<std::vector<float>, error::TymbraError> onset_strength(std::optional<std::span<const float>> signal,
                                                                     std::uint32_t sample_rate) {
  if (!signal) return std::unexpected(error::InvalidParameter{"y/S", "either y or S must be provided"});
  auto mel_power = core::spectrum::mel_power_spectrogram(*signal, sample_rate);
  if (!mel_power) return std::unexpected(std::move(mel_power.error()));
  if (mel_power->cols < 2) return std::vector<float>{0.0f};
  return envelope_from_mel_db(core::spectrum::power_to_db(*mel_power));
}

std::expected<std::vector<float>, error::TymbraError> given_or_computed_envelope(
    std::optional<std::span<const float>> signal, std::optional<std::span<const float>> onset_envelope,
    std::uint32_t sample_rate, const char* missing_reason) {
  if (onset_envelope) return std::vector<float>(onset_envelope->begin(), onset_envelope->end());
  if (!signal) return std::unexpected(error::InvalidParameter{"y", missing_reason});
  return onset_strength(signal, sample_rate);
}

}  // namespace tymbra::onset
