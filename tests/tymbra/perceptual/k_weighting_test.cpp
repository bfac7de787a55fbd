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
// each stretch are stepped apart from the rest), give each channel's own filtering to the bit.
TEST(KWeighting, PairsInStretchesFilterAsEachChannelWhole) {
  const auto left = fixtures::white_noise(0.05, kRate, 3, 0.4f), right = fixtures::white_noise(0.05, kRate, 4, 0.2f);
  const auto left_whole = weighted_whole(left), right_whole = weighted_whole(right);
  const std::vector<std::vector<std::size_t>> patterns = {{1}, {2}, {3}, {1, 2, 0, 3}, {5, 1}, {997}};
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(::testing::PrintToString(pattern));
    auto a = left, b = right;
    KWeighting first(kRate), second(kRate);
    for (std::size_t at = 0, k = 0; at < a.size(); ++k) {
      const std::size_t n = std::min(pattern[k % pattern.size()], a.size() - at);
      KWeighting::run_pair(first, std::span(a).subspan(at, n), second, std::span(b).subspan(at, n));
      at += n;
    }
    EXPECT_EQ(a, left_whole);
    EXPECT_EQ(b, right_whole);
  }
}

// The running sum of two wholly filtered channels' squares, frame after frame in order.
RunningSquares serial_squares(const std::vector<float>& left, const std::vector<float>& right, std::size_t grid) {
  const auto a = weighted_whole(left), b = weighted_whole(right);
  RunningSquares sums(grid);
  for (std::size_t i = 0; i < a.size(); ++i) {
    sums.advance(1, sums.total + (static_cast<double>(a[i]) * a[i] + static_cast<double>(b[i]) * b[i]));
  }
  return sums;
}

// The pipelined stages give the serial sums to the bit, at every grid point and at the end, for
// tracks shorter than the stages' lag and a frame either side of its multiples, fed whole or in
// pieces shorter and longer than the lag.
TEST(PairSquares, SumsAsTheFiltersOneFrameAfterAnother) {
  constexpr std::size_t kLag = PairSquares::kLag;
  const std::size_t lengths[] = {0, 1, 5, kLag - 1, kLag, kLag + 1, 2 * kLag - 1, 2 * kLag, 2 * kLag + 1,
                                 3 * kLag + 7, 5 * kLag + 1000};
  const auto left = fixtures::white_noise(0.3, kRate, 5, 0.4f), right = fixtures::white_noise(0.3, kRate, 6, 0.3f);
  ASSERT_GE(left.size(), lengths[std::size(lengths) - 1]);
  for (const std::size_t length : lengths) {
    const std::vector<float> a(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(length));
    const std::vector<float> b(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(length));
    for (const std::size_t grid : {std::size_t{1}, std::size_t{1000}, std::size_t{4410}}) {
      const RunningSquares expected = serial_squares(a, b, grid);
      for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1152}, 2 * kLag + 3, length}) {
        SCOPED_TRACE(::testing::Message() << length << " frames, grid " << grid << ", pieces of " << piece);
        PairSquares pair(kRate);
        RunningSquares sums(grid);
        for (std::size_t at = 0; at < length; at += piece) {
          pair.add(a.data() + at, b.data() + at, std::min(piece, length - at), sums);
        }
        pair.finish(sums);
        EXPECT_EQ(sums.count, expected.count);
        EXPECT_EQ(sums.at_grid, expected.at_grid);
        EXPECT_EQ(sums.total, expected.total);
      }
    }
  }
}

}  // namespace
}  // namespace tymbra::perceptual
