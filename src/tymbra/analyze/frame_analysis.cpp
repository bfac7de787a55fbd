#include "tymbra/analyze/frame_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "tymbra/analyze/aggression_dsp/peak_roughness.hpp"
#include "tymbra/analyze/detail/band_contrast.hpp"
#include "tymbra/analyze/detail/frame_measures.hpp"
#include "tymbra/analyze/detail/frame_spectrum.hpp"
#include "tymbra/analyze/detail/spectral_peaks.hpp"
#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/dsp/lane_sum.hpp"
#include "tymbra/dsp/log_sum.hpp"
#include "tymbra/dsp/paired_sums.hpp"
#include "tymbra/dsp/vector_math.hpp"

namespace tymbra::analyze {
namespace {

using detail::SpectralPeak;

// The working buffers of one thread's frames, sized on first use and reused by every later
// frame, so that a frame allocates nothing.
struct FrameScratch {
  core::fft::AlignedVector<float> windowed;
  core::fft::AlignedVector<core::fft::Complex> bins;
  std::vector<float> power, magnitude, floored;

  void size_for(std::size_t n_fft, std::size_t n_bins) {
    if (windowed.size() != n_fft) windowed.resize(n_fft);
    if (bins.size() != n_bins) bins.resize(n_bins);
    // The powers are read a whole lane block past the last bin by the filter banks.
    if (power.size() != n_bins + dsp::kLanes) power.assign(n_bins + dsp::kLanes, 0.0f);
    for (auto* v : {&magnitude, &floored}) {
      if (v->size() != n_bins) v->resize(n_bins);
    }
  }
};

FrameScratch& thread_scratch(const FrameContext& ctx) {
  thread_local FrameScratch scratch;
  scratch.size_for(ctx.n_fft, ctx.n_bins);
  return scratch;
}

// One frame's spectrum, held in the thread's scratch buffers until its next frame, with the sum of
// its squared samples and the sums the descriptors take over whole spectra. The floored powers and
// the sums over them are made for extended frames only, the high band's sum of logarithms for
// frames that measure aggression too.
struct Spectrum {
  std::span<const float> power;
  std::span<const float> magnitude;
  std::span<const float> floored;  // max(power, 1e-10), extended
  float squares = 0.0f;        // dsp::lane_dot of the frame with itself
  float magnitude_sum = 0.0f;  // dsp::lane_sum of the magnitudes
  float weighted_sum = 0.0f;   // dsp::lane_dot of the magnitudes with the bin frequencies
  float power_sum = 0.0f;      // dsp::lane_sum of the powers
  float floored_sum = 0.0f;    // dsp::lane_sum of the floored powers, extended
  float log_sum = 0.0f;        // dsp::sum_of_logs of the floored powers, extended
  float high_log_sum = 0.0f;   // the same from ctx.high_band_start on, extended and aggression
};

// Nothing when the frame's transform fails.
std::optional<Spectrum> frame_spectrum(const FrameContext& ctx, std::span<const float> frame, FrameScratch& scratch) {
  const detail::SpectrumBuffers buffers{scratch.windowed, scratch.bins, scratch.power.data(), scratch.magnitude.data()};
  const std::optional<detail::FrameSums> transformed = detail::frame_spectrum(frame, ctx.window, ctx.bin_freqs, buffers);
  if (!transformed) return std::nullopt;
  const detail::FrameSums& sums = *transformed;
  Spectrum s;
  s.power = std::span<const float>(scratch.power).first(ctx.n_bins);
  s.magnitude = scratch.magnitude;
  s.squares = sums.squares;
  s.magnitude_sum = sums.magnitude_sum;
  s.weighted_sum = sums.weighted_sum;
  s.power_sum = sums.power_sum;
  return s;
}

float centroid_of(const Spectrum& s) {
  if (!(s.magnitude_sum > 0.0f)) return 0.0f;
  return s.weighted_sum / s.magnitude_sum;
}

void add_crest(std::span<const float> frame, FrameResult& r) {
  const float peak = detail::largest_magnitude(frame);
  r.crest_db = 20.0f * std::log10((peak + 1e-12f) / (r.rms + 1e-12f));
}

// The bandwidth, the roll-off and the floored powers with their sum, in one pass over the bins.
// The roll-off's running sum waits on each of its additions in turn, the first bin at which it
// reaches the threshold ending it: until then it is taken a bin block at a time beside the lane
// work on that block, which fills its waits. The spread and the floored powers are summed in lanes
// as dsp::lane_sum sums them (a last partial block adds to the first lanes).
void add_shape_and_floored(const FrameContext& ctx, FrameScratch& scratch, Spectrum& s, FrameResult& r) {
  constexpr std::size_t kLanes = dsp::kLanes;
  const std::size_t n_bins = ctx.n_bins;
  const float* magnitude = s.magnitude.data();
  const float* power = s.power.data();
  const float* freqs = ctx.bin_freqs.data();
  float* floored = scratch.floored.data();
  const float total = s.magnitude_sum, centroid = r.centroid, threshold = ctx.rolloff_fraction * total;
  float running = 0.0f;
  bool reached = false;
  const auto run_to = [&](std::size_t k, std::size_t end) {
    for (; k < end && !reached; ++k) {
      running += magnitude[k];
      reached = running >= threshold;
      if (reached) r.rolloff = freqs[k];
    }
  };
  dsp::LaneVector spread{}, floored_sum{}, m, f, p;
  std::size_t k = 0;
  for (; k + kLanes <= n_bins; k += kLanes) {
    dsp::load_lanes(magnitude + k, m);
    dsp::load_lanes(freqs + k, f);
    dsp::load_lanes(power + k, p);
    detail::add_spread(m, f, centroid, spread);
    p = p < 1e-10f ? 1e-10f : p;
    dsp::store_lanes(p, floored + k);
    floored_sum += p;
    run_to(k, k + kLanes);
  }
  run_to(k, n_bins);
  for (std::size_t l = 0; k < n_bins; ++k, ++l) {
    spread[l] += detail::spread_term(magnitude[k], freqs[k], centroid);
    floored[k] = std::max(power[k], 1e-10f);
    floored_sum[l] += floored[k];
  }
  if (total > 0.0f) r.bandwidth = std::sqrt(dsp::lanes_total(spread) / total);
  s.floored = std::span<const float>(scratch.floored).first(n_bins);
  s.floored_sum = dsp::lanes_total(floored_sum);
}

// The sums of the floored powers' logarithms: the high band's and the low band's apart when
// aggression is measured, which add up to the whole.
void add_log_sums(const FrameContext& ctx, Spectrum& s) {
  const float* floored = s.floored.data();
  if (!ctx.needs_aggression) {
    s.log_sum = static_cast<float>(dsp::sum_of_logs(floored, ctx.n_bins));
    return;
  }
  const std::size_t high = ctx.high_band_start;
  const double high_logs = dsp::sum_of_logs(floored + high, ctx.n_bins - high);
  s.log_sum = static_cast<float>(dsp::sum_of_logs(floored, high) + high_logs);
  s.high_log_sum = static_cast<float>(high_logs);
}

// Geometric over arithmetic mean of `count` floored powers, from their sum and the sum of their
// logarithms; 0 when that mean is not positive.
float flatness_of(float floored_sum, float log_sum, std::size_t count) {
  const float n = static_cast<float>(std::max<std::size_t>(count, 1));
  const float mean = floored_sum / n;
  return mean > 0.0f ? std::exp(log_sum / n) / mean : 0.0f;
}

void add_aggression_bands(const FrameContext& ctx, const Spectrum& s, FrameResult& r) {
  const float total = s.power_sum + 1e-12f;
  const std::size_t high = ctx.high_band_start, count = ctx.n_bins - high;
  const auto [high_power, floored_sum] = dsp::paired_lane_sums(s.power.data() + high, s.floored.data() + high, count);
  r.high_band_power = high_power;
  r.high_band_ratio = high_power / total;
  r.high_band_flatness = flatness_of(floored_sum, s.high_log_sum, count);
  r.peak_power_ratio = detail::sum_of_largest_powers(s.power) / total;
}

void add_contrast(const FrameContext& ctx, const Spectrum& s, FrameResult& r) {
  const std::size_t bands = std::min(ctx.contrast_bands.size(), r.contrast.size());
  for (std::size_t b = 0; b < bands; ++b) {
    const auto [start, end] = ctx.contrast_bands[b];
    if (start < end) r.contrast[b] = detail::band_contrast(s.magnitude, start, end, ctx.contrast_quantile);
  }
  r.contrast[kContrastBands] = std::log10(std::max(s.magnitude_sum / static_cast<float>(ctx.n_bins), 1e-10f));
}

// The pitch class nearest to a position `semitones` above the reference (12 for C from below) and
// the gain a peak there adds to it, `strength` scaled by how near to the class it lies, 0 for none.
// No library call, so that a loop over peaks vectorises.
void place(float semitones, float strength, float& gain, float& nearest) {
  // Folded onto the octave [0, 12); the distance is taken to the nearest semitone before the
  // class is folded, so a peak just below C (z close to 12) still counts for C.
  float z = semitones - 12.0f * std::floor(semitones / 12.0f);
  z = z >= 12.0f ? z - 12.0f : z < 0.0f ? z + 12.0f : z;
  const float near = std::floor(z + 0.5f);
  const float e = std::fabs(z - near);
  const float g = dsp::cos_pi_of_fraction(e) * strength;
  gain = e < 0.5f ? g : 0.0f;
  nearest = near;
}

// Each peak adds to the pitch class nearest to it and to those of the fundamentals it could be the
// 2nd, 3rd or 4th harmonic of, weighted by its squared amplitude, the harmonic's weight and how
// near to the class it lies, a fundamental counting only at 20 Hz or above. The 2nd and 4th
// harmonics lie whole octaves above their fundamentals, so on the peak's own class: their weights
// join the peak's, and one position serves all three. The 3rd lies an octave and a fifth above.
// The additions follow in peak order, the octaves' before the 3rd's. A position that adds nothing
// adds +0, which leaves a sum of non-negative gains as it is, so no branch skips it.
void add_harmonic_chroma(const FrameContext& ctx, std::span<const SpectralPeak> peaks, FrameResult& r) {
  constexpr float kSemitonesPerLn = 17.312340491f;  // 12 / ln 2
  constexpr float kTwelfth = 19.019550009f;         // 12 log2 3
  constexpr std::size_t kMost = detail::kMostSpectralPeaks;
  const std::size_t n = std::min(peaks.size(), kMost);
  std::array<float, kMost> frequency, amplitude;
  for (std::size_t p = 0; p < n; ++p) {
    frequency[p] = peaks[p].frequency;
    amplitude[p] = peaks[p].amplitude;
  }
  const auto [first, second, third, fourth] = ctx.harmonic_weights;
  const float reference = ctx.reference_hz;
  std::array<float, kMost> octave_gain, octave_class, twelfth_gain, twelfth_class;
  for (std::size_t p = 0; p < n; ++p) {
    const float f = frequency[p], power = amplitude[p] * amplitude[p];
    const float semitones = kSemitonesPerLn * dsp::log_of_positive(f >= 20.0f ? f / reference : 1.0f);
    const float octaves =
        (f >= 20.0f ? first : 0.0f) + (f / 2.0f >= 20.0f ? second : 0.0f) + (f / 4.0f >= 20.0f ? fourth : 0.0f);
    place(semitones, octaves * power, octave_gain[p], octave_class[p]);
    place(semitones - kTwelfth, (f / 3.0f >= 20.0f ? third : 0.0f) * power, twelfth_gain[p], twelfth_class[p]);
  }
  const auto index = [](float near) {  // 0 .. 12 (12 being C from below) for a finite frequency
    return static_cast<std::size_t>(near >= 0.0f && near < 12.0f ? near : 0.0f);
  };
  for (std::size_t p = 0; p < n; ++p) {
    r.harmonic_chroma[index(octave_class[p])] += octave_gain[p];
    r.harmonic_chroma[index(twelfth_class[p])] += twelfth_gain[p];
  }
}

void add_extended(const FrameContext& ctx, FrameScratch& scratch, Spectrum& s, FrameResult& r) {
  add_shape_and_floored(ctx, scratch, s, r);
  add_log_sums(ctx, s);
  r.flatness = flatness_of(s.floored_sum, s.log_sum, ctx.n_bins);
  if (ctx.needs_aggression) add_aggression_bands(ctx, s, r);
  filters::apply_block_rows(*ctx.chroma_bank, s.power.data(), r.chroma.data());
  add_contrast(ctx, s, r);
  detail::PeakBuffer buffer;
  const auto peaks = detail::strongest_peaks(s.magnitude, ctx.bin_freqs, buffer);
  add_harmonic_chroma(ctx, peaks, r);
  r.dissonance = aggression_dsp::peak_roughness(peaks);
}

}  // namespace

FrameContext make_frame_context(const AnalysisCache& cache, std::span<const float> padded, bool extended,
                                bool needs_aggression) {
  FrameContext ctx;
  ctx.padded = padded;
  ctx.window = cache.window;
  ctx.bin_freqs = cache.bin_freqs;
  ctx.n_bins = cache.bin_freqs.size();
  ctx.needs_aggression = needs_aggression;
  // Bin frequencies ascend: the first bin at 4 kHz or above.
  ctx.high_band_start = static_cast<std::size_t>(
      std::lower_bound(ctx.bin_freqs.begin(), ctx.bin_freqs.end(), 4000.0f) - ctx.bin_freqs.begin());
  ctx.extended = extended;
  ctx.mel_bank = &cache.mel_bank;
  ctx.chroma_bank = &cache.chroma_bank;
  ctx.contrast_bands = cache.contrast_bands;
  ctx.harmonic_weights = cache.harmonic_weights;
  return ctx;
}

// Built twice, for 256-bit vectors and without, with every call in it inlined into each: the
// results are the same to the bit, as nothing is fused or reordered.
__attribute__((target_clones("avx2", "default"), flatten)) FrameResult analyze_frame(const FrameContext& ctx,
                                                                                     std::span<const float> frame) {
  FrameScratch& scratch = thread_scratch(ctx);
  std::optional<Spectrum> spectrum = frame_spectrum(ctx, frame, scratch);
  FrameResult r;
  if (!spectrum) {
    r.transformed = false;
    return r;
  }
  Spectrum& s = *spectrum;
  filters::apply_block_rows(*ctx.mel_bank, s.power.data(), r.mel_power.data());
  r.centroid = centroid_of(s);
  r.rms = std::sqrt(s.squares / static_cast<float>(ctx.n_fft));
  if (ctx.needs_aggression) add_crest(frame, r);
  if (ctx.extended) add_extended(ctx, scratch, s, r);
  return r;
}

FrameResult analyze_frame(const FrameContext& context, std::size_t t) {
  return analyze_frame(context, context.padded.subspan(t * context.hop_length, context.n_fft));
}

}  // namespace tymbra::analyze
