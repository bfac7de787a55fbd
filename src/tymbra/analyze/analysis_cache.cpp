/*
 * Computes the lookup tables that depend on the sample rate, along with the window and the cosine
 * basis. build_analysis_cache makes them in order of need: the sparse filter rows before the
 * blocked banks made from them, and the bin frequencies before the contrast bands that search
 * them.
 */
#include "tymbra/analyze/analysis_cache.hpp"

#include <cmath>
#include <numbers>

#include "tymbra/core/spectrum/frames.hpp"
#include "tymbra/filters/mel.hpp"

namespace tymbra::analyze {
namespace {

using core::spectrum::kFrameLength;
using core::spectrum::kFrequencyBins;

std::vector<float> bin_frequencies(float rate) {
  std::vector<float> freqs(kFrequencyBins);
  for (std::size_t k = 0; k < kFrequencyBins; ++k) freqs[k] = rate * static_cast<float>(k) / 2048.0f;
  return freqs;
}

types::Matrix dct_basis() {
  types::Matrix dct(kMfccCoefficients, filters::kMelBands);
  // Row 0 is scaled by sqrt(1/128) and the others by sqrt(2/128) = 0.125, which makes the rows
  // orthonormal.
  const float first = 1.0f / std::sqrt(128.0f);
  for (std::size_t j = 0; j < filters::kMelBands; ++j) dct.at(0, j) = first;
  for (std::size_t k = 1; k < kMfccCoefficients; ++k) {
    for (std::size_t j = 0; j < filters::kMelBands; ++j) {
      const float angle = std::numbers::pi_v<float> * static_cast<float>(k) * static_cast<float>(2 * j + 1) / 256.0f;
      dct.at(k, j) = 0.125f * std::cos(angle);
    }
  }
  return dct;
}

std::size_t first_bin_at_or_above(const std::vector<float>& freqs, float hz, std::size_t none) {
  for (std::size_t k = 0; k < freqs.size(); ++k) {
    if (freqs[k] >= hz) return k;
  }
  return none;
}

// Six octave-like bands from 200 Hz up to the Nyquist frequency.
std::vector<std::pair<std::size_t, std::size_t>> contrast_band_ranges(const std::vector<float>& freqs, float rate) {
  std::array<float, kContrastBands + 1> edges{};
  edges[0] = 200.0f;
  for (std::size_t i = 1; i <= kContrastBands; ++i) {
    // The edges are evenly spaced in log frequency. At a rate of 25600 the Nyquist frequency is 64
    // times 200 Hz, so each edge is about twice the one before: 200, 400, 800 and so on up to
    // 12800.
    edges[i] = 200.0f * std::pow(rate / 2.0f / 200.0f, static_cast<float>(i) / 6.0f);
  }
  std::vector<std::pair<std::size_t, std::size_t>> bands;
  for (std::size_t b = 0; b < kContrastBands; ++b) {
    // An edge above the last bin falls back to bin 0 as a start and to the bin count as an end.
    bands.emplace_back(first_bin_at_or_above(freqs, edges[b], 0),
                       first_bin_at_or_above(freqs, edges[b + 1], kFrequencyBins));
  }
  return bands;
}

}  // namespace

types::Matrix chroma_filter_bank(std::uint32_t sample_rate) {
  const auto rate = static_cast<float>(sample_rate);
  std::vector<float> octs(kFrequencyBins + 1, 0.0f);  // one entry past the last bin
  for (std::size_t k = 0; k < octs.size(); ++k) {
    const float f = static_cast<float>(k) * rate / 2048.0f;
    // Semitones above 27.5 Hz, so 440 Hz gives 48. Bin 0 keeps its 0, since the logarithm has no
    // value there.
    if (f > 0.0f) octs[k] = 12.0f * std::log2(f / 27.5f);
  }
  types::Matrix bank(kChromaBins, kFrequencyBins);
  for (std::size_t k = 1; k < kFrequencyBins; ++k) {
    // The distance to the next bin in semitones, which is why there is an entry past the last bin.
    // Low bins lie far apart (12 semitones from bin 1 to bin 2) and get a wide bump; the width
    // never goes below one semitone.
    const float step = octs[k + 1] - octs[k];
    const float width = step > 1.0f ? step : 1.0f;
    for (std::size_t c = 0; c < kChromaBins; ++c) {
      // Row 0 sits 3 semitones above the reference pitch. Adding 6 here and taking it off after
      // the modulo wraps the distance into [-6, 6), and the 120 keeps x positive for low bins. For
      // 440 Hz, row 9 gives 162, remainder 6, distance 0; row 0 gives 171, remainder 3, distance
      // -3.
      const float x = octs[k] - static_cast<float>(3 + c) + 6.0f + 120.0f;
      float d = std::fmod(x, 12.0f);
      if (d < 0.0f) d += 12.0f;
      d -= 6.0f;
      const float z = 2.0f * d / width;
      bank.at(c, k) = std::exp(-0.5f * z * z);
    }
  }
  for (std::size_t k = 0; k < kFrequencyBins; ++k) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < kChromaBins; ++c) sum += bank.at(c, k);
    if (sum > 0.0f) {
      for (std::size_t c = 0; c < kChromaBins; ++c) bank.at(c, k) /= sum;
    }
  }
  for (std::size_t k = 1; k < kFrequencyBins; ++k) {
    const float f = static_cast<float>(k) * rate / 2048.0f;
    if (!(f > 0.0f)) continue;
    // Centred five octaves above 27.5 Hz, at 880 Hz, with a deviation of two octaves: 220 Hz gives
    // z = -1 and a weight of about 0.61. This has to follow the normalisation, which would divide
    // the weight out again.
    const float z = (std::log2(f / 27.5f) - 5.0f) / 2.0f;
    const float weight = std::exp(-0.5f * z * z);
    for (std::size_t c = 0; c < kChromaBins; ++c) bank.at(c, k) *= weight;
  }
  return bank;
}

AnalysisCache build_analysis_cache(std::uint32_t sample_rate) {
  const auto rate = static_cast<float>(sample_rate);
  AnalysisCache cache;
  cache.mel_rows = filters::sparse_rows(filters::mel(rate, kFrameLength, rate * 0.5f));
  cache.chroma_rows = filters::sparse_rows(chroma_filter_bank(sample_rate));
  cache.mel_bank = filters::block_rows(cache.mel_rows);
  cache.chroma_bank = filters::block_rows(cache.chroma_rows);
  cache.bin_freqs = bin_frequencies(rate);
  cache.contrast_bands = contrast_band_ranges(cache.bin_freqs, rate);
  cache.window = core::spectrum::analysis_window();
  cache.dct = dct_basis();
  cache.sample_rate = sample_rate;
  return cache;
}

}  // namespace tymbra::analyze
