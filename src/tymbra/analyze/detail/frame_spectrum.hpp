#pragma once
// The windowed transform of one frame and the pass over its bins that both frame stages make.
// Written for inlining into their per-frame functions, which are built for each vector width.
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "tymbra/analyze/detail/frame_measures.hpp"
#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/dsp/lane_sum.hpp"
#include "tymbra/dsp/lanes.hpp"

namespace tymbra::analyze::detail {

// The sums over one frame, each in the lanes dsp::lane_dot or dsp::lane_sum would give it.
struct FrameSums {
  float squares = 0.0f;        // dsp::lane_dot of the frame with itself
  float magnitude_sum = 0.0f;  // dsp::lane_sum of the magnitudes
  float weighted_sum = 0.0f;   // dsp::lane_dot of the magnitudes with the bin frequencies
  float power_sum = 0.0f;      // dsp::lane_sum of the powers
};

// The analysis error of a track one of whose frames of `n_fft` samples could not be transformed.
inline error::TymbraError transform_failure(std::size_t n_fft) {
  return error::Fft{"cannot transform a frame of " + std::to_string(n_fft) + " samples"};
}

// Where a frame's spectrum goes: `windowed` as long as the frame, `bins` as long as the bin
// frequencies, `power` and `magnitude` at least as long (not owned, never null).
struct SpectrumBuffers {
  std::span<float> windowed;
  std::span<core::fft::Complex> bins;
  float* power;
  float* magnitude;
};

// The largest absolute value of `frame`, whatever the order: the maxima are taken in four lane
// vectors, as one would wait on each comparison in turn.
inline float largest_magnitude(std::span<const float> frame) {
  constexpr std::size_t kLanes = dsp::kLanes, kChains = 4;
  dsp::LaneVector largest[kChains] = {}, v;
  std::size_t at = 0;
  for (; at + kChains * kLanes <= frame.size(); at += kChains * kLanes) {
    for (std::size_t c = 0; c < kChains; ++c) {
      dsp::load_lanes(frame.data() + at + c * kLanes, v);
      v = v < 0.0f ? -v : v;
      largest[c] = largest[c] < v ? v : largest[c];
    }
  }
  float peak = 0.0f;
  for (const float rest : frame.subspan(at)) peak = std::max(peak, std::fabs(rest));
  for (const auto& chain : largest) {
    for (std::size_t l = 0; l < kLanes; ++l) peak = std::max(peak, chain[l]);
  }
  return peak;
}

// Windows `frame` into the buffers and transforms it, then one pass over the bins makes their
// powers and magnitudes and the sums over those. The sum of the frame's squares waits on each of
// its additions in turn: it is taken two sample blocks a bin block in that pass, where the work on
// the bins hides its waits, and finished after it. A last partial block adds its values to the
// first lanes and +0 to the others, which leaves them as they are. Nothing when the transform fails
// (FFTW could not plan it): the buffers then hold no spectrum.
inline std::optional<FrameSums> frame_spectrum(std::span<const float> frame, std::span<const float> window,
                                std::span<const float> bin_freqs, const SpectrumBuffers& out) {
  constexpr std::size_t kLanes = dsp::kLanes;
  const std::size_t n_fft = window.size(), n_bins = bin_freqs.size();
  float* windowed = out.windowed.data();
  for (std::size_t at = 0; at < n_fft; ++at) windowed[at] = frame[at] * window[at];
  if (!core::fft::rfft(out.windowed, out.bins)) return std::nullopt;
  const core::fft::Complex* bins = out.bins.data();
  float* power = out.power;
  float* magnitude = out.magnitude;
  const std::size_t sample_blocks = n_fft / kLanes;
  dsp::LaneVector squares{}, sum{}, weighted{}, powers{}, p, m, f, x;
  std::size_t k = 0, block = 0;
  for (; k + kLanes <= n_bins; k += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      const float re = bins[k + l].real(), im = bins[k + l].imag();
      p[l] = re * re + im * im;
    }
    for (std::size_t l = 0; l < kLanes; ++l) m[l] = std::sqrt(p[l]);
    dsp::store_lanes(p, power + k);
    dsp::store_lanes(m, magnitude + k);
    dsp::load_lanes(bin_freqs.data() + k, f);
    powers += p;
    sum += m;
    weighted += m * f;
    for (std::size_t b = 0; b < 2 && block < sample_blocks; ++b, ++block) {
      dsp::load_lanes(frame.data() + block * kLanes, x);
      squares += x * x;
    }
  }
  for (std::size_t l = 0; k < n_bins; ++k, ++l) {
    const float re = bins[k].real(), im = bins[k].imag();
    power[k] = re * re + im * im;
    magnitude[k] = std::sqrt(power[k]);
    powers[l] += power[k];
    sum[l] += magnitude[k];
    weighted[l] += magnitude[k] * bin_freqs[k];
  }
  for (; block < sample_blocks; ++block) {
    dsp::load_lanes(frame.data() + block * kLanes, x);
    squares += x * x;
  }
  for (std::size_t at = sample_blocks * kLanes, l = 0; at < n_fft; ++at, ++l) squares[l] += frame[at] * frame[at];
  return FrameSums{dsp::lanes_total(squares), dsp::lanes_total(sum), dsp::lanes_total(weighted),
                   dsp::lanes_total(powers)};
}

// The spread of the magnitudes about `centroid`: the square root of the sum of each magnitude times
// its bin's squared distance from it, over `total`, the sum taken in lanes as dsp::lane_sum takes it.
inline float bandwidth_about(std::span<const float> magnitude, std::span<const float> bin_freqs, float centroid,
                             float total) {
  constexpr std::size_t kLanes = dsp::kLanes;
  const std::size_t n_bins = bin_freqs.size();
  dsp::LaneVector spread{}, m, f;
  std::size_t k = 0;
  for (; k + kLanes <= n_bins; k += kLanes) {
    dsp::load_lanes(magnitude.data() + k, m);
    dsp::load_lanes(bin_freqs.data() + k, f);
    add_spread(m, f, centroid, spread);
  }
  for (std::size_t l = 0; k < n_bins; ++k, ++l) spread[l] += spread_term(magnitude[k], bin_freqs[k], centroid);
  return std::sqrt(dsp::lanes_total(spread) / total);
}

}  // namespace tymbra::analyze::detail
