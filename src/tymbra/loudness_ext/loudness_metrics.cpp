#include "tymbra/loudness_ext/loudness_metrics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

#include "tymbra/dsp/lanes.hpp"

namespace tymbra::loudness_ext {
namespace {

using perceptual::kSilenceLevel;
using perceptual::RunningSquares;

constexpr std::size_t kTaps = 48;
constexpr std::size_t kPhases = 4;
constexpr std::size_t kPhaseTaps = kTaps / kPhases;
// Samples an interpolation reads before and after its own position.
constexpr std::size_t kLookBehind = kPhaseTaps / 2 - 1;
constexpr std::size_t kLookAhead = kPhaseTaps / 2;
constexpr std::size_t kBlockFrames = 4096;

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

const std::array<Phase, kPhases>& phases() {
  static const auto table = interpolation_phases();
  return table;
}

// |y| <= gain * the largest |x| an interpolation of the phase reads.
const std::array<float, kPhases>& phase_gains() {
  static const auto gains = [] {
    std::array<float, kPhases> sums{};
    for (std::size_t p = 0; p < kPhases; ++p) {
      for (const float tap : phases()[p]) sums[p] += std::fabs(tap);
    }
    return sums;
  }();
  return gains;
}

using dsp::kLanes;
using Lanes = dsp::LaneVector;
using LaneBits = dsp::LaneWords;

// The larger of `floor` and the largest |x[i]| for i < n; a NaN counts as nothing. The compiler
// keeps a float maximum over a loop in one scalar chain; eight lanes of them vectorise.
inline float largest_magnitude(const float* x, std::size_t n, float floor) {
  Lanes lanes{};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    Lanes v;
    dsp::load_lanes(x + i, v);
    v = reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(v) & 0x7fffffffu);
    lanes = lanes < v ? v : lanes;
  }
  float largest = floor;
  for (; i < n; ++i) largest = std::max(largest, std::fabs(x[i]));
  for (std::size_t l = 0; l < kLanes; ++l) largest = std::max(largest, lanes[l]);
  return largest;
}

// The larger of `floor` and the largest magnitude of the samples and the three interpolated
// phases at the first `count` positions of `b`, where position m reads b[m .. m + 11] (the
// sample itself is b[m + 5]). A stretch is read once for all three, and a phase skips it when it
// cannot exceed the largest value known: the skipped values are no larger, so the result is the
// exact maximum. The stretches are short, so that even a loud passage skips most of them; the
// loop over positions is innermost so that it vectorises. A sample read by several stretches
// is counted again, which changes nothing.
[[gnu::always_inline]] inline float largest_of_stretches(const float* b, std::size_t count, float floor) {
  const auto& taps = phases();
  const auto& gains = phase_gains();
  std::array<float, 32> y;
  float largest = floor;
  for (std::size_t first = 0; first < count; first += y.size()) {
    const std::size_t n = std::min(y.size(), count - first);
    const float* at = b + first;
    const float reach = largest_magnitude(at, n + kPhaseTaps - 1, 0.0f);
    largest = std::max(largest, reach);
    for (std::size_t phase = 1; phase < kPhases; ++phase) {
      if (gains[phase] * reach <= largest) continue;
      const Phase& p = taps[phase];
      // The first tap's products start the sums: only a zero's sign differs from adding them
      // to zeros, and magnitudes are kept.
      for (std::size_t m = 0; m < n; ++m) y[m] = at[kPhaseTaps - 1 + m] * p[0];
      for (std::size_t k = 1; k < kPhaseTaps; ++k) {
        const float tap = p[k];
        const float* x = at + (kPhaseTaps - 1 - k);
        for (std::size_t m = 0; m < n; ++m) y[m] += x[m] * tap;
      }
      largest = largest_magnitude(y.data(), n, largest);
    }
  }
  return largest;
}

// The same maximum, a span of positions at a time: a span none of whose interpolations can
// exceed the largest value known, nor so change what the stretches would find, is passed over
// after one pass for its largest sample; the others are taken a stretch at a time. Most of a
// track, however loud, lies below its loudest moment. The bound takes the largest phase gain with
// room for the rounding of a sum of twelve products, so that a span passed over holds no value
// the stretches would have added.
__attribute__((target_clones("avx2", "default"))) float largest_interpolated(const float* b, std::size_t count,
                                                                             float floor) {
  constexpr std::size_t kSpan = 256;
  const auto& gains = phase_gains();
  const float bound = std::max({gains[1], gains[2], gains[3]}) * (1.0f + 0x1p-16f);
  float largest = floor;
  for (std::size_t first = 0; first < count; first += kSpan) {
    const std::size_t n = std::min(kSpan, count - first);
    const float reach = largest_magnitude(b + first, n + kPhaseTaps - 1, 0.0f);
    if (bound * reach <= std::max(largest, reach)) {
      largest = std::max(largest, reach);
    } else {
      largest = largest_of_stretches(b + first, n, largest);
    }
  }
  return largest;
}

std::size_t rounded(float x) { return static_cast<std::size_t>(std::round(x)); }

// Loudness of the K-weighted frames [begin, end) from their running sums.
float window_loudness(const RunningSquares& sums, std::size_t begin, std::size_t end) {
  const double mean_square = (sums.at(end) - sums.at(begin)) / static_cast<double>(end - begin);
  if (mean_square <= 1e-20) return kSilenceLevel;
  return 10.0f * std::log10(static_cast<float>(mean_square)) - 0.691f;
}

// The window lengths and steps of the short-term curve and the momentary maximum, in frames.
struct Windows {
  std::size_t short_window, short_step, momentary_width, momentary_step;
};

Windows windows(std::uint32_t sample_rate) {
  const float fs = static_cast<float>(sample_rate);
  return {rounded(3.0f * fs), std::max<std::size_t>(1, sample_rate), std::max<std::size_t>(1, rounded(0.4f * fs)),
          std::max<std::size_t>(1, rounded(0.1f * fs))};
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

// A signal shorter than one momentary window is measured whole.
float momentary_max(const RunningSquares& sums, const Windows& w) {
  const std::size_t n = sums.count;
  const std::size_t width = std::min(w.momentary_width, n);
  float best = kSilenceLevel;
  for (std::size_t start = 0;; start += w.momentary_step) {
    const float level = window_loudness(sums, start, std::min(start + width, n));
    if (level > best) best = level;
    if (start + width >= n) break;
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

// Every window starts and ends on a multiple of the grid.
std::size_t window_grid(std::uint32_t sample_rate) {
  const Windows w = windows(sample_rate);
  return std::gcd(std::gcd(w.short_step, w.momentary_step),
                  std::gcd(std::max<std::size_t>(w.short_window, 1), w.momentary_width));
}

}  // namespace

// The positions whose reads start among the kept samples are interpolated from a copy of those
// and the first new ones; every later position reads the new samples where they are.
void TruePeak::add(std::span<const float> samples) {
  if (samples.empty()) return;
  if (pending_.empty()) pending_.assign(kLookBehind, samples.front());
  const std::size_t kept = pending_.size();
  if (kept + samples.size() < kPhaseTaps) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    return;
  }
  constexpr std::size_t kReach = kPhaseTaps - 1;  // samples a position reads past its first
  const std::size_t joined = std::min(samples.size(), kReach);
  std::array<float, 2 * kReach> seam;
  std::copy(pending_.begin(), pending_.end(), seam.begin());
  std::copy_n(samples.begin(), joined, seam.begin() + static_cast<std::ptrdiff_t>(kept));
  peak_ = largest_interpolated(seam.data(), kept + joined - kReach, peak_);
  if (samples.size() > kReach) {
    peak_ = largest_interpolated(samples.data(), samples.size() - kReach, peak_);
    pending_.assign(samples.end() - kReach, samples.end());
  } else {
    pending_.assign(seam.begin() + static_cast<std::ptrdiff_t>(kept + joined - kReach),
                    seam.begin() + static_cast<std::ptrdiff_t>(kept + joined));
  }
}

float TruePeak::finish() {
  if (!pending_.empty()) {
    pending_.insert(pending_.end(), kLookAhead, pending_.back());
    peak_ = largest_interpolated(pending_.data(), pending_.size() - (kPhaseTaps - 1), peak_);
    pending_.clear();
  }
  if (peak_ <= 1e-12f) return kSilenceLevel;
  return 20.0f * std::log10(peak_);
}

ChannelMeter::ChannelMeter(std::uint32_t sample_rate, std::uint32_t channels)
    : sample_rate_(sample_rate), channels_(std::max<std::uint32_t>(channels, 1)), peaks_(channels_),
      sums_(window_grid(sample_rate)), planes_(channels_) {
  if (channels_ == 2) {
    pair_.emplace(sample_rate);
    return;
  }
  filters_.reserve(channels_);
  for (std::uint32_t c = 0; c < channels_; ++c) filters_.emplace_back(sample_rate);
}

void ChannelMeter::add(std::span<const float> interleaved) {
  const std::size_t frames = interleaved.size() / channels_;
  for (std::size_t first = 0; first < frames; first += kBlockFrames) {
    const std::size_t n = std::min(kBlockFrames, frames - first);
    block_.resize(static_cast<std::size_t>(channels_) * n);
    for (std::uint32_t c = 0; c < channels_; ++c) {
      const float* from = interleaved.data() + first * channels_ + c;
      float* to = block_.data() + c * n;
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i * channels_];
      planes_[c] = to;
    }
    measure(n);
  }
}

void ChannelMeter::add_planar(std::span<const float* const> planes, std::size_t frames) {
  for (std::size_t first = 0; first < frames; first += kBlockFrames) {
    const std::size_t n = std::min(kBlockFrames, frames - first);
    for (std::uint32_t c = 0; c < channels_; ++c) planes_[c] = planes[c] + first;
    measure(n);
  }
}

// The true peaks of the `n` frames in planes_, and their K-weighted energy summed into the
// running sums up to each grid point in turn (for two channels, as the pipeline's stages reach
// them).
void ChannelMeter::measure(std::size_t n) {
  for (std::uint32_t c = 0; c < channels_; ++c) peaks_[c].add({planes_[c], n});
  if (pair_) {
    pair_->add(planes_[0], planes_[1], n, sums_);
    return;
  }
  for (std::size_t done = 0; done < n;) {
    const std::size_t part = std::min(n - done, sums_.to_grid);
    sums_.advance(part, add_squares(done, part, sums_.total));
    done += part;
  }
}

// Adds to `sum`, frame after frame, the K-weighted squares of frames [from, from + n) of planes_
// summed over the channels in channel order.
double ChannelMeter::add_squares(std::size_t from, std::size_t n, double sum) {
  if (channels_ == 1) return filters_[0].add_squares({planes_[0] + from, n}, sum);
  scratch_.resize(static_cast<std::size_t>(channels_) * n);
  for (std::uint32_t c = 0; c < channels_; ++c) std::copy_n(planes_[c] + from, n, scratch_.data() + c * n);
  std::uint32_t c = 0;
  for (; c + 1 < channels_; c += 2) {
    perceptual::KWeighting::run_pair(filters_[c], {scratch_.data() + c * n, n}, filters_[c + 1],
                                     {scratch_.data() + (c + 1) * n, n});
  }
  if (c < channels_) filters_[c].run({scratch_.data() + c * n, n});
  for (std::size_t i = 0; i < n; ++i) {
    double e = 0.0;
    for (c = 0; c < channels_; ++c) {
      const float y = scratch_[c * n + i];
      e += static_cast<double>(y) * y;
    }
    sum += e;
  }
  return sum;
}

ChannelLoudness ChannelMeter::finish() {
  if (pair_) pair_->finish(sums_);
  ChannelLoudness result;
  for (TruePeak& peak : peaks_) result.true_peak_db = std::max(result.true_peak_db, peak.finish());
  if (sums_.count == 0) return result;
  result.loudness_lufs = window_loudness(sums_, 0, sums_.count);
  const Windows w = windows(sample_rate_);
  result.metrics.curve = short_term_curve(sums_, w);
  result.metrics.momentary_max_db = momentary_max(sums_, w);
  result.metrics.range_lu = loudness_range_lu(result.metrics.curve);
  return result;
}

ChannelLoudness measure_mono(std::span<const float> signal, std::uint32_t sample_rate) {
  ChannelMeter meter(sample_rate, 1);
  meter.add(signal);
  return meter.finish();
}

float true_peak_db(std::span<const float> signal) {
  TruePeak peak;
  peak.add(signal);
  return peak.finish();
}

LoudnessMetrics loudness_metrics(std::span<const float> signal, std::uint32_t sample_rate) {
  return measure_mono(signal, sample_rate).metrics;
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
