#include "tymbra/analyze/aggression_dsp/evidence_series.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tymbra::analyze::aggression_dsp {
namespace {

// Runs of every length from none to past two lane blocks, in turn: the same sum to the bit as the
// whole signal at once, and near the plain sum.
TEST(SquareSum, TheSameHoweverTheSignalIsSplit) {
  std::vector<float> signal(1000);
  for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = std::sin(0.37f * static_cast<float>(i)) * 0.8f;
  SquareSum whole;
  whole.add(signal);
  SquareSum runs;
  std::size_t at = 0;
  for (std::size_t length = 0; at + length <= signal.size(); length = (length + 1) % 11) {
    runs.add(std::span<const float>(signal).subspan(at, length));
    at += length;
  }
  runs.add(std::span<const float>(signal).subspan(at));
  EXPECT_EQ(runs.total(), whole.total());
  double plain = 0.0;
  for (const float v : signal) plain += static_cast<double>(v) * v;
  EXPECT_NEAR(whole.total(), plain, 1e-9 * plain);
  EXPECT_EQ(signal_level({}), 0.0f);
  EXPECT_FLOAT_EQ(signal_level(signal), static_cast<float>(std::sqrt(plain / 1000.0)));
}

}  // namespace
}  // namespace tymbra::analyze::aggression_dsp
