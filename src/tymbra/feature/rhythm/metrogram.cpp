#include "tymbra/feature/rhythm/metrogram.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "tymbra/beat/beat_track.hpp"
#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/dsp/windows/windows.hpp"
#include "tymbra/onset/onset_strength.hpp"

namespace tymbra::feature::rhythm {
namespace {

using error::TymbraError;

constexpr float kTwoPi = 6.28318530717958647692f;
// Bins this close to the beat bin belong to the beat line (the Hann window's main lobe).
constexpr float kBeatGuard = 2.0f;

// A window's beat bin: the strongest bin within 5 % of `expected`, refined by the parabola
// through it and its neighbours; none when that bin is no peak (the window has no beat line).
// Needs at least three bins.
std::optional<float> beat_bin(std::span<const float> magnitude, float expected) {
  const std::size_t last = magnitude.size() - 2;
  const auto bin = [&](float at) { return std::clamp(static_cast<std::size_t>(std::max(at, 0.0f)), std::size_t{1}, last); };
  const std::size_t low = bin(std::floor(expected * 0.95f)), high = std::max(low, bin(std::ceil(expected * 1.05f)));
  std::size_t k = low;
  for (std::size_t i = low + 1; i <= high; ++i) {
    if (magnitude[i] > magnitude[k]) k = i;
  }
  const float before = magnitude[k - 1], peak = magnitude[k], after = magnitude[k + 1];
  if (!(peak > before && peak > after)) return std::nullopt;
  const float curvature = before - 2.0f * peak + after;
  return static_cast<float>(k) + std::clamp(0.5f * (before - after) / curvature, -0.5f, 0.5f);
}

// Row r scores how strongly the window repeats every r + 2 beats beyond what the beat itself
// explains: the autocorrelation at that many beats of the envelope's periodicities below twice
// the beat tempo, with the beat bin and its neighbours (and the bins below 2, which hold the
// window's mean) left out. Bar lines a metre explains all add to its row; lines it does not
// explain subtract, so a metre wins only on evidence and no row is favoured by the spectrum's
// slope. Negative scores (no evidence) become 0, and so does every row of a window without a
// beat line.
void fill_column(types::Matrix& m, std::size_t column, std::span<const float> magnitude, float expected_beat) {
  if (magnitude.size() < 3) return;
  const auto found = beat_bin(magnitude, expected_beat);
  if (!found) return;
  const float beat = *found;
  float top = 0.0f;
  for (std::size_t r = 0; r < kMetreRows; ++r) {
    const float cycles = static_cast<float>(r + 2) / beat;
    float sum = 0.0f;
    for (std::size_t k = 2; k < magnitude.size() && static_cast<float>(k) < 2.0f * beat - kBeatGuard; ++k) {
      const float kf = static_cast<float>(k);
      if (std::fabs(kf - beat) <= kBeatGuard) continue;
      sum += magnitude[k] * magnitude[k] * std::cos(kTwoPi * cycles * kf);
    }
    m.at(r, column) = std::max(sum, 0.0f);
    top = std::max(top, m.at(r, column));
  }
  if (top > 0.0f) {
    for (std::size_t r = 0; r < kMetreRows; ++r) m.at(r, column) /= top;
  }
}

// The track's beat tempo, as beat tracking estimates it, as a fractional bin of a `win_length` window.
std::expected<float, TymbraError> expected_beat_bin(std::span<const float> envelope, std::uint32_t sample_rate,
                                                    std::size_t win_length) {
  auto tracked = beat::beat_track_detailed(std::nullopt, envelope, sample_rate, std::nullopt, std::nullopt);
  if (!tracked) return std::unexpected(std::move(tracked.error()));
  return tracked->bpm_raw * static_cast<float>(win_length * 512) / (static_cast<float>(sample_rate) * 60.0f);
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
  const auto beat = expected_beat_bin(*envelope, sample_rate, win_length);
  if (!beat) return std::unexpected(std::move(beat.error()));
  types::Matrix result(kMetreRows, n - win_length + 1);
  std::vector<float> frame(win_length);
  std::vector<core::fft::Complex> spectrum(bins);
  std::vector<float> magnitude(bins);
  for (std::size_t m = 0; m < result.cols; ++m) {
    for (std::size_t i = 0; i < win_length; ++i) frame[i] = (*envelope)[m + i] * window[i];
    if (auto done = core::fft::rfft(frame, spectrum); !done) return std::unexpected(std::move(done.error()));
    for (std::size_t k = 0; k < bins; ++k) magnitude[k] = std::hypot(spectrum[k].real(), spectrum[k].imag());
    fill_column(result, m, magnitude, *beat);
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
  if (!(top > 0.0f)) return {"4/4", 0.0f};  // no row has evidence
  return {fmt::format("{}/4", best + 2), std::clamp((top - second) / top, 0.0f, 1.0f)};
}

}  // namespace tymbra::feature::rhythm
