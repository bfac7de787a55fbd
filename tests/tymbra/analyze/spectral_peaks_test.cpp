#include "tymbra/analyze/detail/spectral_peaks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace tymbra::analyze::detail
