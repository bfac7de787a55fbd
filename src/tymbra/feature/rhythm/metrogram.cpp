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

// Where row r reads bin k's tempo divided by r + 2: the bins j and j2 around that tempo and the
// weight of j2. These depend only on the bin tempi, so one table serves every window.
struct Tap {
  std::size_t k, j, j2;
  bool interpolate;
  float alpha, rest;  // rest = 1 - alpha
};

// The taps of every row, row by row: for each bin k >= 1 whose target tempo is above 0, the
// bin pair that linear interpolation between the two nearest bins reads.
std::vector<std::vector<Tap>> metre_taps(std::span<const float> tempi) {
  std::vector<std::vector<Tap>> rows(kMetreRows);
  for (std::size_t r = 0; r < kMetreRows; ++r) {
    const float factor = 1.0f / static_cast<float>(r + 2);
    for (std::size_t k = 1; k < tempi.size(); ++k) {
      const float target = tempi[k] * factor;
      if (!(target > 0.0f)) continue;
      std::size_t j = 0;
      for (std::size_t i = 0; i < tempi.size(); ++i) {
        if (tempi[i] <= target) j = i;
      }
      const std::size_t j2 = std::min(j + 1, tempi.size() - 1);
      const bool interpolate = j < j2 && tempi[j] < tempi[j2];
      const float alpha = interpolate ? std::clamp((target - tempi[j]) / (tempi[j2] - tempi[j]), 0.0f, 1.0f) : 0.0f;
      rows[r].push_back(Tap{k, j, j2, interpolate, alpha, 1.0f - alpha});
    }
  }
  return rows;
}

void fill_column(types::Matrix& m, std::size_t column, const std::vector<std::vector<Tap>>& taps,
                 std::span<const float> magnitude) {
  float top = 0.0f;
  for (std::size_t r = 0; r < kMetreRows; ++r) {
    float sum = 0.0f;
    for (const Tap& tap : taps[r]) {
      const float v = tap.interpolate ? tap.alpha * magnitude[tap.j2] + tap.rest * magnitude[tap.j] : magnitude[tap.j];
      sum += magnitude[tap.k] * v;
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
  const auto taps = metre_taps(tempi);
  types::Matrix result(kMetreRows, n - win_length + 1);
  std::vector<float> frame(win_length);
  std::vector<core::fft::Complex> spectrum(bins);
  std::vector<float> magnitude(bins);
  for (std::size_t m = 0; m < result.cols; ++m) {
    for (std::size_t i = 0; i < win_length; ++i) frame[i] = (*envelope)[m + i] * window[i];
    if (auto done = core::fft::rfft(frame, spectrum); !done) return std::unexpected(std::move(done.error()));
    for (std::size_t k = 0; k < bins; ++k) magnitude[k] = std::hypot(spectrum[k].real(), spectrum[k].imag());
    fill_column(result, m, taps, magnitude);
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
