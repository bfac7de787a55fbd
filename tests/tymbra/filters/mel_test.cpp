/*
 * Tests the path from a power spectrum to mel bands in decibels: the mel scale and its inverse,
 * the triangular filter bank built on them, the sparse form of a filter row, and the decibel
 * conversion with its floors.
 */
#include "tymbra/filters/mel.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tymbra/core/spectrum/power_to_db.hpp"
#include "tymbra/filters/sparse_row.hpp"

namespace tymbra::filters {
namespace {

// An fmax of 0 stands for half the rate, here 11025 Hz. A triangle of height 2 / (upper - lower)
// over that base has area 1, which the sum of weights times bin width approximates.
TEST(Mel, DefaultsToNyquistAndIsAreaNormalised) {
  const auto bank = mel(22050, 2048, 0);
  EXPECT_EQ(bank.data, mel(22050, 2048, 11025).data);
  ASSERT_EQ(bank.rows, 128u);
  ASSERT_EQ(bank.cols, 1025u);
  const float bin_width = 22050.0f / 2048.0f;
  for (std::size_t m = 0; m < bank.rows; ++m) {
    const auto row = positive_span(bank.row(m));
    if (row.weights.size() < 4) continue;  // narrow bands are sampled too coarsely to integrate
    float area = 0.0f;
    for (const float w : row.weights) area += w * bin_width;
    EXPECT_NEAR(area, 1.0f, 0.05f) << "band " << m;
  }
}

TEST(Mel, ScaleIsLinearBelow1000HzAndRoundTrips) {
  EXPECT_FLOAT_EQ(hz_to_mel(500.0f), 500.0f / 66.666664f);
  EXPECT_FLOAT_EQ(hz_to_mel(1000.0f), 15.0f);
  for (const float hz : {100.0f, 999.0f, 4000.0f, 11025.0f}) EXPECT_NEAR(mel_to_hz(hz_to_mel(hz)), hz, hz * 1e-5f);
}

TEST(Mel, BinAtABandCentreGetsTheFullWeight) {
  // With fmax chosen so that a band centre lands exactly on a bin, that bin holds 2/(E - C).
  const float rate = 2048.0f, fmax = mel_to_hz(129.0f * hz_to_mel(1000.0f) / 60.0f);  // 60th edge at 1000 Hz
  // Rate and transform length are equal, so bins lie 1 Hz apart and the 1000 Hz centre is bin
  // 1000. This fmax, about 3274 Hz, exceeds the 1024 Hz Nyquist frequency; clamping it would move
  // the edges.
  const auto bank = mel(rate, 2048, fmax);
  // The 128 bands share 130 edges evenly spaced in mel, and band m spans edges m to m + 2. Band 59
  // thus runs from about 983.3 to 1017.3 Hz.
  const float lower = mel_to_hz(59.0f * hz_to_mel(fmax) / 129.0f);
  const float centre = mel_to_hz(60.0f * hz_to_mel(fmax) / 129.0f);
  const float upper = mel_to_hz(61.0f * hz_to_mel(fmax) / 129.0f);
  const auto bin = static_cast<std::size_t>(std::lround(centre));
  ASSERT_NEAR(centre, static_cast<float>(bin), 1e-2f);
  EXPECT_NEAR(bank.at(59, bin), 2.0f / (upper - lower), 1e-3f * 2.0f / (upper - lower));
}

// Zeros inside the span stay, so weights remain aligned with consecutive bins from start: 0.5 * 2
// + 0 * 9 + 0.25 * 4 = 2. A row with no positive weight becomes empty and applies as 0.
TEST(SparseRow, KeepsThePositiveSpanOnly) {
  const std::vector<float> row = {0, 0, 0.5f, 0, 0.25f, 0, 0};
  const auto sparse = positive_span(row);
  EXPECT_EQ(sparse.start, 2u);
  EXPECT_EQ(sparse.weights, (std::vector<float>{0.5f, 0, 0.25f}));
  const std::vector<float> spectrum = {9, 9, 2, 9, 4, 9, 9};
  EXPECT_FLOAT_EQ(sparse.apply(spectrum), 2.0f);
  EXPECT_TRUE(positive_span(std::vector<float>{0, -1, 0}).weights.empty());
  EXPECT_EQ(positive_span(std::vector<float>{0, -1, 0}).apply(spectrum), 0.0f);
}

TEST(PowerToDb, FloorsEightyDecibelsBelowThePeak) {
  types::Matrix power(1, 5);
  power.data = {1.0f, 1e-9f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 0.01f};
  // The peak of 1 is 0 dB, so 1e-9, at -90 dB, rises to -80, and zero and NaN land on the same
  // floor.
  EXPECT_EQ(core::spectrum::power_to_db(power).data, (std::vector<float>{0.0f, -80.0f, -80.0f, -80.0f, -20.0f}));
  types::Matrix zeros(2, 3);
  // With no power at all, the absolute floor of 1e-10 decides, giving -100 dB; the floor relative
  // to the peak would be lower still.
  EXPECT_EQ(core::spectrum::power_to_db(zeros).data, std::vector<float>(6, -100.0f));
  EXPECT_TRUE(core::spectrum::power_to_db(types::Matrix{}).empty());
}

}  // namespace
}  // namespace tymbra::filters
