#include "tymbra/loudness_ext/loudness_metrics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

#include "tymbra/perceptual/k_weighting.hpp"
#include "tymbra/perceptual/loudness.hpp"

namespace tymbra::loudness_ext {
namespace {

using perceptual::kSilenceLevel;

constexpr std::size_t kTaps = 48;
constexpr std::size_t kPhases = 4;
constexpr std::size_t kPhaseTaps = kTaps / kPhases;

using Phase = std::array<float, kPhaseTaps>;

// A 48-tap Blackman-windowed sinc for 4-times oversampling, split into four phases, each
// normalised to unit sum so that a constant signal keeps its value.
std::array<Phase, kPhases> interpolation_phases() {
  std::array<float, kTaps> h{};
  const float pi = std::numbers::pi_v<float>;
  for (std::size_t n = 0; n < kTaps; ++n) {
    const float t = (static_cast<float>(n) - 24.0f) * 0.25f;
    const float sinc = std::fabs(t) < 1e-8f ? 1.0f : std::sin(pi * t) / (pi * t);
    const float theta = 2.0f * pi * static_cast<float>(n) / 47.0f;
    h[n] = (0.42f - 0.5f * std::cos(theta) + 0.08f * std::cos(2.0f * theta)) * sinc;
  }
  std::array<Phase, kPhases> phases{};
  for (std::size_t p = 0; p < kPhases; ++p) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < kPhaseTaps; ++k) sum += phases[p][k] = h[kPhases * k + p];
    if (std::fabs(sum) > 1e-12f) {
      for (float& tap : phases[p]) tap /= sum;
    }
  }
  return phases;
}

std::size_t rounded(float x) { return static_cast<std::size_t>(std::round(x)); }

// The running sum of the K-weighted squares, kept only where a loudness window starts or ends:
// at every multiple of `grid` samples and at the end of the signal. Summed in order in double
// precision, so each kept value is the one a sum over every sample would hold there.
struct RunningSquares {
  std::size_t grid = 1;
  std::size_t count = 0;        // samples summed
  std::vector<double> at_grid;  // at_grid[i]: the sum of the first i * grid squares
  double total = 0.0;
  double at(std::size_t position) const { return position == count ? total : at_grid[position / grid]; }
};

// Loudness of the K-weighted samples [begin, end) from their running sums.
float window_loudness(const RunningSquares& sums, std::size_t begin, std::size_t end) {
  const double mean_square = (sums.at(end) - sums.at(begin)) / static_cast<double>(end - begin);
  if (mean_square <= 1e-20) return kSilenceLevel;
  return 10.0f * std::log10(static_cast<float>(mean_square)) - 0.691f;
}

// The window lengths and steps of the short-term curve and the momentary maximum, in samples.
struct Windows {
  std::size_t short_window, short_step, momentary_width, momentary_step;
};

Windows windows(std::size_t n, std::uint32_t sample_rate) {
  const float fs = static_cast<float>(sample_rate);
  return {rounded(3.0f * fs), std::max<std::size_t>(1, sample_rate),
          std::min(std::max<std::size_t>(1, rounded(0.4f * fs)), n), std::max<std::size_t>(1, rounded(0.1f * fs))};
}

RunningSquares running_squares(std::span<const float> signal, std::uint32_t sample_rate, const Windows& w) {
  RunningSquares sums;
  sums.grid = std::gcd(std::gcd(w.short_step, w.momentary_step),
                       std::gcd(std::max<std::size_t>(w.short_window, 1), w.momentary_width));
  sums.at_grid.reserve(signal.size() / sums.grid + 1);
  sums.at_grid.push_back(0.0);
  perceptual::k_weight_blocks(signal, sample_rate, [&sums](std::span<const float> block) {
    for (const float weighted : block) {
      const double y = weighted;
      sums.total += y * y;
      if (++sums.count % sums.grid == 0) sums.at_grid.push_back(sums.total);
    }
  });
  return sums;
}

std::vector<float> short_term_curve(const RunningSquares& sums, const Windows& w) {
  const std::size_t n = sums.count;
  std::vector<float> curve;
  if (w.short_window < 1 || w.short_window > n) return curve;
  for (std::size_t start = 0; start + w.short_window <= n; start += w.short_step) {
    curve.push_back(window_loudness(sums, start, start + w.short_window));
  }
  return curve;
}

float momentary_max(const RunningSquares& sums, const Windows& w) {
  const std::size_t n = sums.count;
  float best = kSilenceLevel;
  for (std::size_t start = 0;; start += w.momentary_step) {
    const float level = window_loudness(sums, start, std::min(start + w.momentary_width, n));
    if (level > best) best = level;
    if (start + w.momentary_width >= n) break;
  }
  return best;
}

float percentile(const std::vector<float>& sorted, float q) {
  const float r = q * static_cast<float>(sorted.size() - 1);
  const auto lower = static_cast<std::size_t>(std::floor(r));
  const std::size_t upper = std::min(lower + 1, sorted.size() - 1);
  const float f = r - static_cast<float>(lower);
  return sorted[lower] * (1.0f - f) + sorted[upper] * f;
}

}  // namespace

float true_peak_db(std::span<const float> signal) {
  if (signal.empty()) return kSilenceLevel;
  float peak = 0.0f;
  for (const float x : signal) {
    if (std::fabs(x) > peak) peak = std::fabs(x);
  }
  const auto phases = interpolation_phases();
  const auto last = static_cast<std::ptrdiff_t>(signal.size()) - 1;
  for (std::ptrdiff_t j = 0; j <= last; ++j) {
    for (std::size_t p = 1; p < kPhases; ++p) {
      float y = 0.0f;
      for (std::size_t k = 0; k < kPhaseTaps; ++k) {
        const std::ptrdiff_t at = std::clamp<std::ptrdiff_t>(j + 6 - static_cast<std::ptrdiff_t>(k), 0, last);
        y += signal[static_cast<std::size_t>(at)] * phases[p][k];
      }
      peak = std::max(peak, std::fabs(y));
    }
  }
  if (peak <= 1e-12f) return kSilenceLevel;
  return 20.0f * std::log10(peak);
}

LoudnessMetrics loudness_metrics(std::span<const float> signal, std::uint32_t sample_rate) {
  LoudnessMetrics metrics;
  if (signal.empty()) return metrics;
  const Windows w = windows(signal.size(), sample_rate);
  const RunningSquares sums = running_squares(signal, sample_rate, w);
  metrics.curve = short_term_curve(sums, w);
  metrics.momentary_max_db = momentary_max(sums, w);
  metrics.range_lu = loudness_range_lu(metrics.curve);
  return metrics;
}

float loudness_range_lu(std::span<const float> curve) {
  std::vector<float> passed;
  for (const float v : curve) {
    if (v > kSilenceLevel) passed.push_back(v);
  }
  if (passed.size() < 2) return 0.0f;
  double power_sum = 0.0;
  for (const float v : passed) power_sum += std::pow(10.0, (static_cast<double>(v) + 0.691) / 10.0);
  const auto integrated =
      static_cast<float>(10.0 * std::log10(power_sum / static_cast<double>(passed.size())) - 0.691);
  const float gate = integrated - 20.0f;
  std::vector<float> gated;
  for (const float v : passed) {
    if (v >= gate) gated.push_back(v);
  }
  if (gated.size() < 2) return 0.0f;
  std::sort(gated.begin(), gated.end());
  return std::max(percentile(gated, 0.95f) - percentile(gated, 0.1f), 0.0f);
}

}  // namespace tymbra::loudness_ext
