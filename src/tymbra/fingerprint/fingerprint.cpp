/*
 * Brings the signal to one working rate, measures log band energies of overlapping windowed frames
 * in parallel, then compares each frame with the next to form the words. The energies are all in
 * place before the first word is made, so the comparison runs serially and in frame order.
 */
#include "tymbra/fingerprint/fingerprint.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <optional>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "tymbra/core/audio/resample.hpp"
#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/fingerprint/band_table.hpp"

namespace tymbra::fingerprint {
namespace {

constexpr std::uint32_t kWorkingRate = 11025;
constexpr std::size_t kFrameLength = 2048;
constexpr std::size_t kHop = 1378;

using BandEnergies = std::array<float, kBands>;

// Symmetric Hann window of 2048 points.
std::vector<float> symmetric_hann() {
  std::vector<float> w(kFrameLength);
  for (std::size_t n = 0; n < kFrameLength; ++n) {
    // Dividing by 2047, not 2048, puts the last point at a full turn, so the window falls to zero
    // at both ends.
    w[n] = 0.5f - 0.5f * std::cos((static_cast<float>(n) * 6.2831855f) / 2047.0f);
  }
  return w;
}

struct FrameScratch {
  core::fft::AlignedVector<float> samples = core::fft::AlignedVector<float>(kFrameLength);
  core::fft::AlignedVector<core::fft::Complex> spectrum = core::fft::AlignedVector<core::fft::Complex>(kFrameLength / 2 + 1);
};

// Nothing when the frame's transform fails.
std::optional<BandEnergies> band_energies(std::span<const float> signal, std::size_t frame,
                                          const std::vector<float>& window, const BandTable& bands,
                                          FrameScratch& scratch) {
  // Nothing is checked here: the caller must ensure that kHop * frame + 2048 samples exist, as the
  // frame count in compute does.
  const float* x = signal.data() + kHop * frame;
  for (std::size_t k = 0; k < kFrameLength; ++k) scratch.samples[k] = x[k] * window[k];
  if (!core::fft::rfft(scratch.samples, scratch.spectrum)) return std::nullopt;
  BandEnergies energies{};
  for (std::size_t b = 0; b < kBands; ++b) {
    float sum = 0.0f;
    for (std::size_t k = bands[b].first; k < bands[b].second; ++k) {
      const float re = scratch.spectrum[k].real(), im = scratch.spectrum[k].imag();
      sum += re * re + im * im;
    }
    // The small offset keeps the logarithm finite for a silent band.
    energies[b] = std::log(sum + 1e-10f);
  }
  return energies;
}

std::uint32_t word(const BandEnergies& previous, const BandEnergies& current) {
  std::uint32_t bits = 0;
  for (std::size_t m = 0; m + 1 < kBands; ++m) {
    // Differences of 2 before and 3 now set the bit; equal ones leave it 0, so silence gives words
    // of 0.
    if (previous[m] - previous[m + 1] < current[m] - current[m + 1]) bits |= std::uint32_t{1} << m;
  }
  return bits;
}

}  // namespace

std::vector<std::uint32_t> compute(std::span<const float> signal, std::uint32_t sample_rate) {
  std::vector<float> working;
  if (sample_rate == kWorkingRate) {
    working.assign(signal.begin(), signal.end());
  } else {
    auto resampled = core::audio::resample(signal, sample_rate, kWorkingRate);
    if (!resampled) return {};
    working = std::move(*resampled);
  }
  // Two frames are the least that make a word: 2048 + 1378 = 3426 samples. The first test also
  // keeps the unsigned subtraction from wrapping.
  if (working.size() < kFrameLength || working.size() - kFrameLength < kHop) return {};
  const std::size_t frames = (working.size() - kFrameLength) / kHop + 1;
  const std::vector<float> window = symmetric_hann();
  const BandTable bands = band_table();
  std::vector<BandEnergies> energies(frames);
  std::atomic<bool> transformed = true;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, frames), [&](const tbb::blocked_range<std::size_t>& range) {
    // One scratch per range, so that tasks running at once never write to the same buffers.
    FrameScratch scratch;
    for (std::size_t j = range.begin(); j != range.end(); ++j) {
      const auto frame = band_energies(working, j, window, bands, scratch);
      // Relaxed order is enough: the flag only ever turns false, and parallel_for returns after
      // its tasks have finished.
      if (!frame) transformed.store(false, std::memory_order_relaxed);
      energies[j] = frame.value_or(BandEnergies{});
    }
  });
  if (!transformed.load()) return {};
  std::vector<std::uint32_t> words;
  words.reserve(frames - 1);
  for (std::size_t i = 0; i + 1 < frames; ++i) words.push_back(word(energies[i], energies[i + 1]));
  return words;
}

}  // namespace tymbra::fingerprint
