#include "tymbra/feature/rhythm/metrogram.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/dsp/windows/windows.hpp"
#include "tymbra/onset/onset_strength.hpp"

namespace tymbra::feature::rhythm {
namespace {

using error::TymbraError;

// The magnitude at tempo `target`, interpolated linearly between the two nearest bins.
float magnitude_at(std::span<const float> tempi, std::span<const float> magnitude, float target) {
  std::size_t j = 0;
  for (std::size_t k = 0; k < tempi.size(); ++k) {
    if (tempi[k] <= target) j = k;
  }
  const std::size_t j2 = std::min(j + 1, tempi.size() - 1);
  if (j < j2 && tempi[j] < tempi[j2]) {
    const float alpha = std::clamp((target - tempi[j]) / (tempi[j2] - tempi[j]), 0.0f, 1.0f);
    return alpha * magnitude[j2] + (1.0f - alpha) * magnitude[j];
  }
  return magnitude[j];
}

void fill_column(types::Matrix& m, std::size_t column, std::span<const float> tempi, std::span<const float> magnitude) {
  float top = 0.0f;
  for (std::size_t r = 0; r < kMetreRows; ++r) {
    const float factor = 1.0f / static_cast<float>(r + 2);
    float sum = 0.0f;
    for (std::size_t k = 1; k < tempi.size(); ++k) {
      const float target = tempi[k] * factor;
      if (target > 0.0f) sum += magnitude[k] * magnitude_at(tempi, magnitude, target);
    }
    m.at(r, column) = sum;
    top = std::max(top, sum);
  }
  if (top > 0.0f) {
    for (std::size_t r = 0; r < kMetreRows; ++r) m.at(r, column) /= top;
  }
}

}  // namespace

std::expected<types::Matrix, TymbraError> metrogram(std::optional<std::span<const float>> signal,
                                                    std::optional<std::span<const float>> onset_envelope,
                                                    std::uint32_t sample_rate, std::size_t win_length) {
  auto envelope = onset::given_or_computed_envelope(signal, onset_envelope, sample_rate, "provide y or onset_envelope");
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  const std::size_t n = envelope->size();
  if (n < win_length) return std::unexpected(error::InsufficientData{win_length, n});
  static constexpr float kHann[] = {0.5f, 0.5f};
  const std::vector<float> window = dsp::windows::general_cosine(win_length, kHann);
  const std::size_t bins = win_length / 2 + 1;
  std::vector<float> tempi(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    tempi[k] = static_cast<float>(k) * static_cast<float>(sample_rate) * 60.0f / static_cast<float>(win_length * 512);
  }
  types::Matrix result(kMetreRows, n - win_length + 1);
  std::vector<float> frame(win_length);
  std::vector<core::fft::Complex> spectrum(bins);
  std::vector<float> magnitude(bins);
  for (std::size_t m = 0; m < result.cols; ++m) {
    for (std::size_t i = 0; i < win_length; ++i) frame[i] = (*envelope)[m + i] * window[i];
    if (auto done = core::fft::rfft(frame, spectrum); !done) return std::unexpected(std::move(done.error()));
    for (std::size_t k = 0; k < bins; ++k) magnitude[k] = std::hypot(spectrum[k].real(), spectrum[k].imag());
    fill_column(result, m, tempi, magnitude);
  }
  return result;
}

std::pair<std::string, float> detect_time_signature(const types::Matrix& metrogram) {
  if (metrogram.rows == 0 || metrogram.cols == 0) return {"4/4", 0.0f};
  std::vector<float> means(metrogram.rows);
  for (std::size_t r = 0; r < metrogram.rows; ++r) {
    float sum = 0.0f;
    for (const float v : metrogram.row(r)) sum += v;
    means[r] = sum / static_cast<float>(metrogram.cols);
  }
  std::size_t best = 0;
  for (std::size_t r = 1; r < means.size(); ++r) {
    if (means[r] > means[best]) best = r;
  }
  float second = 0.0f;
  for (std::size_t r = 0; r < means.size(); ++r) {
    if (r != best) second = std::max(second, means[r]);
  }
  const float top = means[best];
  const float confidence = top > 0.0f ? std::clamp((top - second) / top, 0.0f, 1.0f) : 0.0f;
  return {fmt::format("{}/4", best + 2), confidence};
}

}  // namespace tymbra::feature::rhythm
