#include "tymbra/feature/rhythm/metrogram.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tymbra/beatgrid/beatgrid.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/fixtures/generated_music.hpp"
#include "tymbra/onset/onset_strength.hpp"

namespace tymbra::feature::rhythm {
namespace {

namespace fx = tymbra::fixtures;

TEST(Metrogram, NeedsAWholeWindow) {
  const auto noise = fx::white_noise(1.0, 1000, 5);  // any envelope values will do
  const std::span<const float> envelope(noise.data(), 383);
  EXPECT_EQ(metrogram(std::nullopt, envelope, 22050, 384).error().message(),
            "Insufficient data: need at least 384 samples, got 383");
  const auto single = metrogram(std::nullopt, envelope, 22050, 383);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->rows, 6u);
  EXPECT_EQ(single->cols, 1u);
  float top = 0;
  for (const float v : single->data) top = std::max(top, v);
  EXPECT_FLOAT_EQ(top, 1.0f);
  EXPECT_EQ(metrogram(std::nullopt, std::nullopt, 22050, 4).error().message(),
            "Invalid parameter `y`: provide y or onset_envelope");
  EXPECT_EQ(metrogram(std::nullopt, std::span<const float>(noise), 22050, 384)->cols, 1000u - 384u + 1u);
}

TEST(DetectTimeSignature, PicksTheStrongestRow) {
  types::Matrix m(6, 2);
  m.row(0)[0] = m.row(0)[1] = 1.0f;
  m.row(2)[0] = m.row(2)[1] = 0.5f;
  const auto [label, confidence] = detect_time_signature(m);
  EXPECT_EQ(label, "2/4");
  EXPECT_FLOAT_EQ(confidence, 0.5f);
  m.row(3)[0] = m.row(3)[1] = 1.0f;  // a tie with row 0: the earlier row wins, with no margin
  EXPECT_EQ(detect_time_signature(m), (std::pair<std::string, float>{"2/4", 0.0f}));
  types::Matrix three(6, 1);
  three.row(1)[0] = 0.8f;
  EXPECT_EQ(detect_time_signature(three), (std::pair<std::string, float>{"3/4", 1.0f}));
  EXPECT_EQ(detect_time_signature(types::Matrix{}), (std::pair<std::string, float>{"4/4", 0.0f}));
  EXPECT_EQ(detect_time_signature(types::Matrix(6, 3)), (std::pair<std::string, float>{"4/4", 0.0f}));  // no evidence
}

// Drums with accented downbeats in each metre at slow, middling and fast tempi: each gives its
// own label (6/8 counts its six eighths as beats).
TEST(DetectTimeSignature, FindsTheMetreOfAccentedDrums) {
  const std::pair<fx::Metre, std::string> metres[] = {
      {fx::metre_2_4(), "2/4"}, {fx::metre_3_4(), "3/4"}, {fx::metre_4_4(), "4/4"}, {fx::metre_6_8(), "6/4"}};
  for (const auto& [metre, label] : metres) {
    for (const double bpm : {80.0, 120.0, 160.0}) {
      SCOPED_TRACE(fmt::format("{} at {} BPM", label, bpm));
      fx::MusicSpec spec{.seconds = 20.0, .rate = 22050, .bpm = bpm, .drift = 0.0, .metre = metre, .band = false};
      const auto music = fx::generated_music(spec);
      const auto gram = metrogram(std::span<const float>(music.left), std::nullopt, 22050, 384);
      ASSERT_TRUE(gram);
      const auto [found, confidence] = detect_time_signature(*gram);
      EXPECT_EQ(found, label);
      EXPECT_GT(confidence, 0.05f);
    }
  }
}

TEST(DetectDownbeats, TakesEveryBarOfTheStrongestPhase) {
  std::vector<std::size_t> beats(10);
  for (std::size_t i = 0; i < beats.size(); ++i) beats[i] = 10 + 10 * i;
  std::vector<float> envelope(120, 0.1f);
  const std::pair<std::size_t, std::vector<std::size_t>> cases[] = {
      {0, {10, 50, 90}}, {1, {20, 60, 100}}, {2, {30, 70}}, {3, {40, 80}}};
  for (const auto& [phase, expected] : cases) {
    SCOPED_TRACE(phase);
    auto accented = envelope;
    for (std::size_t i = phase; i < beats.size(); i += 4) accented[beats[i] + 1] = 1.0f;
    EXPECT_EQ(beatgrid::detect_downbeats(beats, accented, 4), expected);
  }
  EXPECT_EQ(beatgrid::detect_downbeats(beats, envelope, 1), beats);
  EXPECT_TRUE(beatgrid::detect_downbeats({}, envelope, 4).empty());
  EXPECT_EQ(beatgrid::detect_downbeats(beats, {}, 4), (std::vector<std::size_t>{10, 50, 90}));
}

TEST(DetectDownbeats, FindsTheAccentsOfAClickTrack) {
  const auto track = fx::click_track(120, 4, 10.0, 22050);
  const auto envelope = *onset::onset_strength(std::span<const float>(track.samples), 22050);
  std::vector<std::size_t> beats;  // the envelope index of the rise into each click's frame
  for (const std::size_t click : track.clicks) beats.push_back(click / 512 + 3);
  const auto downbeats = beatgrid::detect_downbeats(beats, envelope, 4);
  ASSERT_FALSE(downbeats.empty());
  EXPECT_EQ(downbeats.front(), beats.front());  // the first click of every bar is the loud one
}

TEST(GridStability, ScoresIntervalRegularity) {
  using beatgrid::grid_stability;
  EXPECT_EQ(grid_stability(std::vector<std::size_t>{0, 10}), 0.0f);
  EXPECT_EQ(grid_stability(std::vector<std::size_t>{0, 10, 20, 30}), 1.0f);
  EXPECT_EQ(grid_stability(std::vector<std::size_t>{0, 10, 20, 40}), 1.0f);
  EXPECT_NEAR(grid_stability(std::vector<std::size_t>{0, 10, 30, 40, 70}), 1.0f - 5.0f / 15.0f, 1e-6f);
  EXPECT_EQ(grid_stability(std::vector<std::size_t>{5, 5, 5}), 0.0f);
  EXPECT_EQ(beatgrid::median(std::vector<float>{3, 1}), 2.0f);
  EXPECT_EQ(beatgrid::median(std::vector<float>{5}), 5.0f);
  EXPECT_EQ(beatgrid::median(std::vector<float>{9, 1, 4}), 4.0f);
}

}  // namespace
}  // namespace tymbra::feature::rhythm
