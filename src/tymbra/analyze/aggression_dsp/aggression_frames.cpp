/*
 * Measures frames of a signal one by one, each from its samples through one transform to the mel
 * powers and the spectral measures. analyze_frames spreads the frames over threads or runs them in
 * a plain loop, and analyze_frame does the work for one of them. The buffers in the per-thread
 * scratch are filled by the transform step and then read by the measures, so that step has to come
 * first. Frames share only read-only input, and each writes its own output slot.
 */
#include "tymbra/analyze/aggression_dsp/aggression_frames.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>

#include "tymbra/analyze/aggression_dsp/aggression_cache.hpp"
#include "tymbra/analyze/aggression_dsp/peak_roughness.hpp"
#include "tymbra/analyze/detail/band_contrast.hpp"
#include "tymbra/analyze/detail/frame_measures.hpp"
#include "tymbra/analyze/detail/frame_spectrum.hpp"
#include "tymbra/analyze/detail/spectral_peaks.hpp"
#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/core/spectrum/frames.hpp"
#include "tymbra/dsp/lane_sum.hpp"
#include "tymbra/dsp/log_sum.hpp"
#include "tymbra/dsp/paired_sums.hpp"

namespace tymbra::analyze::aggression_dsp {
namespace {

using core::spectrum::kFrameLength;
using core::spectrum::kFrequencyBins;
using core::spectrum::kHopLength;

constexpr float kHighBandHz = 4000.0f;

// Per-thread buffers, so that a frame allocates nothing once a thread has warmed up.
struct AggressionScratch {
  core::fft::AlignedVector<float> frame = core::fft::AlignedVector<float>(kFrameLength);
  core::fft::AlignedVector<core::fft::Complex> spectrum = core::fft::AlignedVector<core::fft::Complex>(kFrequencyBins);
  std::vector<float> power = std::vector<float>(kFrequencyBins + dsp::kLanes);  // the mel bank reads a block past
  std::vector<float> magnitude = std::vector<float>(kFrequencyBins);
  std::vector<float> floored = std::vector<float>(kFrequencyBins);  // the high band's powers, at least 1e-10
};

AggressionScratch& scratch() {
  thread_local AggressionScratch AGGRESSION_SCRATCH;
  return AGGRESSION_SCRATCH;
}

// The centroid is the magnitude-weighted mean frequency, and the bandwidth is taken about it, so
// it has to be set first. A frame with no magnitude gets 0 for both instead of a division by zero.
void spectral_shape(const AggressionCache& c, const AggressionScratch& s, const detail::FrameSums& sums,
                    AggressionFrame& out) {
  const float total = sums.magnitude_sum;
  out.centroid = total > 0.0f ? sums.weighted_sum / total : 0.0f;
  out.bandwidth = 0.0f;
  if (total > 0.0f) out.bandwidth = detail::bandwidth_about(s.magnitude, c.bin_freqs, out.centroid, total);
}

// Splits off the bins from 4000 Hz up and compares them with the whole frame. With bins about
// 10.77 Hz apart the band starts at bin 372 (4005.2 Hz) and holds 653 of the 1025 bins.
void high_band(const AggressionCache& c, AggressionScratch& s, float power_sum, AggressionFrame& out) {
  // Bin frequencies ascend: the high band starts at the first bin at or above kHighBandHz.
  const auto high = static_cast<std::size_t>(
      std::lower_bound(c.bin_freqs.begin(), c.bin_freqs.end(), kHighBandHz) - c.bin_freqs.begin());
  // The floored powers first, in a loop of their own that vectorises.
  for (std::size_t k = high; k < kFrequencyBins; ++k) s.floored[k] = std::max(s.power[k], 1e-10f);
  const std::size_t high_bins = kFrequencyBins - high;
  // The ratio uses the plain powers and the flatness the floored ones. The floor keeps every
  // logarithm finite.
  const auto [high_power, high_q] = dsp::paired_lane_sums(s.power.data() + high, s.floored.data() + high, high_bins);
  const auto high_log_q = static_cast<float>(dsp::sum_of_logs(s.floored.data() + high, high_bins));
  // The small term keeps both ratios defined in a frame of zero power, where they come out as 0.
  const float total = power_sum + 1e-12f;
  const float h = static_cast<float>(std::max<std::size_t>(high_bins, 1));
  out.high_band_power = high_power;
  out.high_band_ratio = high_power / total;
  // Geometric mean over arithmetic mean, the former taken through logarithms because a product of
  // hundreds of small powers would underflow. Equal powers give about 1, and so does a band lying
  // wholly at the floor; one dominant bin pushes the value towards 0.
  out.high_band_flatness = high_q / h > 0.0f ? std::exp(high_log_q / h) / (high_q / h) : 0.0f;
  // The buffer is longer than the spectrum, so the view is cut to the real bins to keep the
  // padding out of the sum.
  out.peak_power_ratio = detail::sum_of_largest_powers(std::span<const float>(s.power).first(kFrequencyBins)) / total;
}

void contrast(const AggressionCache& c, const AggressionScratch& s, AggressionFrame& out) {
  for (std::size_t b = 0; b < kContrastBands; ++b) {
    const auto [start, end] = c.contrast_bands[b];
    out.contrast[b] = start < end ? detail::band_contrast(s.magnitude, start, end, 0.02f) : 0.0f;
  }
}

// Frame t of the signal padded with kFrameLength / 2 zeros on both sides: a view into the
// stretch where the frame lies inside the signal, else `edge` filled with samples and zeros.
const float* frame_samples(const SignalStretch& stretch, std::size_t t, std::array<float, kFrameLength>& edge) {
  constexpr std::size_t kPad = kFrameLength / 2;
  const std::size_t start = t * kHopLength;  // in padded coordinates
  // Frames 0 and 1 start at padded positions 0 and 512, before the first sample at 1024, and take
  // the copying path. Frame 2 is the first that can be a view, if the signal has at least 2048
  // samples. The view stays valid only as long as the stretch's samples do.
  if (start >= kPad && start - kPad + kFrameLength <= stretch.total) {
    return stretch.samples.data() + (start - kPad - stretch.offset);
  }
  for (std::size_t k = 0; k < kFrameLength; ++k) {
    const std::size_t p = start + k;
    // The test against kPad has to come first, since p - kPad would wrap around for a smaller p.
    // Subtracting the offset turns a position in the signal into an index into the stretch, which
    // must therefore hold that sample.
    edge[k] = p >= kPad && p - kPad < stretch.total ? stretch.samples[p - kPad - stretch.offset] : 0.0f;
  }
  return edge.data();
}

// Built twice, for 256-bit vectors and without, with every call in it inlined into each.
__attribute__((target_clones("avx2", "default"), flatten)) void analyze_frame(const AggressionCache& c,
                                                                              const SignalStretch& stretch,
                                                                              std::size_t t, bool dissonance,
                                                                              AggressionFrame& out) {
  AggressionScratch& s = scratch();
  // Left uninitialised because frame_samples either fills all of it or does not use it. It lives
  // here so that the pointer returned stays valid for the whole frame.
  std::array<float, kFrameLength> edge;
  const float* x = frame_samples(stretch, t, edge);
  const float peak = detail::largest_magnitude({x, kFrameLength});
  const std::optional<detail::FrameSums> transformed = detail::frame_spectrum(
      {x, kFrameLength}, c.window, c.bin_freqs, {s.frame, s.spectrum, s.power.data(), s.magnitude.data()});
  out.transformed = transformed.has_value();
  // The other fields keep whatever `out` held before, perhaps another frame's measures, so a
  // caller has to look at `transformed` first.
  if (!transformed) return;
  const detail::FrameSums& sums = *transformed;
  filters::apply_block_rows(c.mel_bank, s.power.data(), out.mel_power.data());
  out.rms = std::sqrt(sums.squares / static_cast<float>(kFrameLength));
  // Peak over RMS in decibels: a peak of 1.0 with an RMS of 0.5 gives about 6 dB. The equal small
  // terms make a silent frame 0 dB.
  out.crest_db = 20.0f * std::log10((peak + 1e-12f) / (out.rms + 1e-12f));
  spectral_shape(c, s, sums, out);
  high_band(c, s, sums.power_sum, out);
  contrast(c, s, out);
  // Written even when the measure is skipped, because `out` may be a reused slot with an old value
  // in it.
  out.dissonance = 0.0f;
  if (!dissonance) return;
  detail::PeakBuffer peaks;
  out.dissonance = peak_roughness(detail::strongest_peaks(s.magnitude, c.bin_freqs, peaks));
}

}  // namespace

void analyze_frames(const SignalStretch& stretch, std::size_t first, bool parallel,
                    std::span<const std::size_t> dissonance_frames, std::span<AggressionFrame> out) {
  const AggressionCache& c = cache();
  const auto one = [&](std::size_t i) {
    const std::size_t t = first + i;
    // `t` counts from the start of the signal, as the listed frames do, while `i` counts within
    // this call. The binary search relies on the list being ascending.
    analyze_frame(c, stretch, t, std::binary_search(dissonance_frames.begin(), dissonance_frames.end(), t), out[i]);
  };
  if (!parallel) {
    for (std::size_t i = 0; i < out.size(); ++i) one(i);
    return;
  }
  // No locking is needed: iteration i writes out[i] alone, and the scratch buffers belong to the
  // running thread.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) one(i);
  });
}

std::vector<AggressionFrame> analyze_signal(std::span<const float> signal, bool parallel) {
  std::vector<std::size_t> every(core::spectrum::frame_count(signal.size()));
  // Listing every frame index makes the search in analyze_frames succeed for each frame, so that
  // dissonance is measured throughout.
  std::iota(every.begin(), every.end(), std::size_t{0});
  std::vector<AggressionFrame> frames(every.size());
  analyze_frames({signal, 0, signal.size()}, 0, parallel, every, frames);
  return frames;
}

}  // namespace tymbra::analyze::aggression_dsp
