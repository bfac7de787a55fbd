#include "tymbra/perceptual/k_weighting.hpp"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "tymbra/fixtures/audio_fixtures.hpp"

namespace tymbra::perceptual {
namespace {

constexpr std::uint32_t kRate = 44100;

std::vector<float> weighted_whole(std::vector<float> channel) {
  KWeighting filter(kRate);
  filter.run(channel);
  return channel;
}

// Two channels filtered side by side, in stretches of any length (the first and last frames of
// each stretch are stepped apart from the rest), give each channel's own filtering to the bit,
// and their squares summed frame by frame in order.
TEST(KWeighting, PairsInStretchesFilterAsEachChannelWhole) {
  const auto left = fixtures::white_noise(0.05, kRate, 3, 0.4f), right = fixtures::white_noise(0.05, kRate, 4, 0.2f);
  const auto left_whole = weighted_whole(left), right_whole = weighted_whole(right);
  double expected_sum = 0.0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    expected_sum += static_cast<double>(left_whole[i]) * left_whole[i] +
                    static_cast<double>(right_whole[i]) * right_whole[i];
  }
  const std::vector<std::vector<std::size_t>> patterns = {{1}, {2}, {3}, {1, 2, 0, 3}, {5, 1}, {997}};
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(::testing::PrintToString(pattern));
    auto a = left, b = right;
    KWeighting first(kRate), second(kRate), first_sums(kRate), second_sums(kRate);
    double sum = 0.0;
    for (std::size_t at = 0, k = 0; at < a.size(); ++k) {
      const std::size_t n = std::min(pattern[k % pattern.size()], a.size() - at);
      KWeighting::run_pair(first, std::span(a).subspan(at, n), second, std::span(b).subspan(at, n));
      sum = KWeighting::add_pair_squares(first_sums, std::span<const float>(left).subspan(at, n), second_sums,
                                         std::span<const float>(right).subspan(at, n), sum);
      at += n;
    }
    EXPECT_EQ(a, left_whole);
    EXPECT_EQ(b, right_whole);
    EXPECT_EQ(sum, expected_sum);
  }
}

}  // namespace
}  // namespace tymbra::perceptual
