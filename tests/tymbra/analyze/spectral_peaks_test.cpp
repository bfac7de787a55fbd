#include "tymbra/analyze/detail/spectral_peaks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace tymbra::analyze::detail {
namespace {

// Symmetric peaks (equal neighbours) refine to their own bin and amplitude, so the expected
// choice is plain: the 50 largest of the bins between 40 and 5000 Hz, ties to the lower bin.
TEST(StrongestPeaks, KeepsTheFiftyStrongestInBinOrderWithTiesToTheLowerBins) {
  std::vector<float> freqs(1025), magnitude(1025, 0.0f);
  for (std::size_t k = 0; k < freqs.size(); ++k) freqs[k] = 44100.0f * static_cast<float>(k) / 2048.0f;
  std::vector<std::size_t> bins;
  for (std::size_t k = 2; freqs[k] <= 5000.0f; k += 3) bins.push_back(k);
  ASSERT_GT(bins.size(), kMostSpectralPeaks + 20);
  for (std::size_t i = 0; i < bins.size(); ++i) magnitude[bins[i]] = static_cast<float>(1 + (i * 7) % 5);  // ties
  magnitude[400] = 100.0f;  // above 5000 Hz: never a candidate
  std::vector<std::size_t> by_strength(bins);
  std::stable_sort(by_strength.begin(), by_strength.end(),
                   [&](std::size_t a, std::size_t b) { return magnitude[a] > magnitude[b]; });
  by_strength.resize(kMostSpectralPeaks);
  std::sort(by_strength.begin(), by_strength.end());

  PeakBuffer buffer;
  const auto peaks = strongest_peaks(magnitude, freqs, buffer);
  ASSERT_EQ(peaks.size(), kMostSpectralPeaks);
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "peak " << i);
    EXPECT_EQ(peaks[i].frequency, freqs[by_strength[i]]);
    EXPECT_EQ(peaks[i].amplitude, magnitude[by_strength[i]]);
  }
}

TEST(StrongestPeaks, FewerCandidatesThanTheLimitAreAllKept) {
  std::vector<float> freqs(1025), magnitude(1025, 0.0f);
  for (std::size_t k = 0; k < freqs.size(); ++k) freqs[k] = 44100.0f * static_cast<float>(k) / 2048.0f;
  magnitude[1] = 9.0f;  // below 40 Hz
  magnitude[10] = 2.0f;
  magnitude[50] = 3.0f;
  PeakBuffer buffer;
  const auto peaks = strongest_peaks(magnitude, freqs, buffer);
  ASSERT_EQ(peaks.size(), 2u);
  EXPECT_EQ(peaks[0].frequency, freqs[10]);
  EXPECT_EQ(peaks[1].amplitude, 3.0f);
}

// By definition, bin by bin: the strict local maxima between the limits, refined through the
// parabola of their neighbours, the 50 strongest by refined amplitude (ties to the lower bin).
std::vector<SpectralPeak> strongest_by_definition(const std::vector<float>& a, const std::vector<float>& freqs) {
  struct Candidate {
    std::size_t bin;
    SpectralPeak peak;
  };
  std::vector<Candidate> candidates;
  for (std::size_t k = 1; k + 1 < a.size(); ++k) {
    if (freqs[k] < 40.0f || freqs[k] > 5000.0f || !(a[k - 1] < a[k] && a[k + 1] < a[k])) continue;
    const float d = a[k - 1] - 2.0f * a[k] + a[k + 1];
    SpectralPeak peak{freqs[k], a[k]};
    if (std::fabs(d) > 1e-10f) {
      const float delta = 0.5f * (a[k - 1] - a[k + 1]) / d;
      peak.amplitude = a[k] - 0.25f * (a[k - 1] - a[k + 1]) * delta;
      const float u = static_cast<float>(k) + delta;
      const auto j = u >= 0.0f ? static_cast<std::size_t>(std::floor(u)) : a.size();
      if (j < a.size() - 1) {
        const float frac = u - static_cast<float>(j);
        peak.frequency = (1.0f - frac) * freqs[j] + frac * freqs[j + 1];
      }
    }
    candidates.push_back({k, peak});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& x, const Candidate& y) { return x.peak.amplitude > y.peak.amplitude; });
  candidates.resize(std::min(candidates.size(), kMostSpectralPeaks));
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) { return x.bin < y.bin; });
  std::vector<SpectralPeak> peaks;
  for (const Candidate& c : candidates) peaks.push_back(c.peak);
  return peaks;
}

// Spectra of every length around the blocks of bins read at once (and past the 1025 bins read in
// one slice), at two rates, with plateaus, repeated levels and smooth random shapes: the peaks
// must be those of the definition, to the bit.
TEST(StrongestPeaks, EqualTheDefinitionForEveryLengthAndShape) {
  std::mt19937 engine(5);
  std::uniform_int_distribution<int> level(0, 6);
  std::uniform_real_distribution<float> smooth(0.0f, 1.0f);
  for (const float rate : {44100.0f, 22050.0f}) {
    for (const std::size_t bins : {3, 4, 9, 10, 11, 17, 40, 233, 234, 240, 1025, 2049}) {
      std::vector<float> freqs(bins);
      for (std::size_t k = 0; k < bins; ++k) freqs[k] = rate * static_cast<float>(k) / 2048.0f;
      std::vector<float> levels(bins), random(bins);
      for (std::size_t k = 0; k < bins; ++k) {
        levels[k] = static_cast<float>(level(engine));  // plateaus and ties
        random[k] = smooth(engine) * (1.0f + static_cast<float>(k % 13));
      }
      for (const auto* magnitude : {&levels, &random}) {
        SCOPED_TRACE(::testing::Message() << bins << " bins at " << rate << " Hz, " << (magnitude == &levels ? "levels" : "random"));
        PeakBuffer buffer;
        const auto peaks = strongest_peaks(*magnitude, freqs, buffer);
        const auto expected = strongest_by_definition(*magnitude, freqs);
        ASSERT_EQ(peaks.size(), expected.size());
        for (std::size_t i = 0; i < peaks.size(); ++i) {
          EXPECT_EQ(peaks[i].frequency, expected[i].frequency) << "peak " << i;
          EXPECT_EQ(peaks[i].amplitude, expected[i].amplitude) << "peak " << i;
        }
      }
    }
  }
}

// Combs of 45 to 77 peaks of a few random levels (ties), so that every count left out from none
// to past the first 32 is met: the peaks must be those of the definition.
TEST(StrongestPeaks, EqualTheDefinitionForEveryCountLeftOut) {
  std::mt19937 engine(8);
  std::uniform_int_distribution<int> level(1, 9);
  std::vector<float> freqs(1025);
  for (std::size_t k = 0; k < freqs.size(); ++k) freqs[k] = 44100.0f * static_cast<float>(k) / 2048.0f;
  for (std::size_t teeth = 45; teeth <= 77; ++teeth) {
    std::vector<float> magnitude(freqs.size(), 0.0f);
    for (std::size_t t = 0; t < teeth; ++t) magnitude[2 + 3 * t] = static_cast<float>(level(engine));
    SCOPED_TRACE(::testing::Message() << teeth << " candidates");
    PeakBuffer buffer;
    const auto peaks = strongest_peaks(magnitude, freqs, buffer);
    const auto expected = strongest_by_definition(magnitude, freqs);
    ASSERT_EQ(peaks.size(), expected.size());
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      EXPECT_EQ(peaks[i].frequency, expected[i].frequency) << "peak " << i;
      EXPECT_EQ(peaks[i].amplitude, expected[i].amplitude) << "peak " << i;
    }
  }
}

}  // namespace
}  // namespace tymbra::analyze::detail
