#include "tymbra/feature/rhythm/metrogram.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "tymbra/beat/beat_track.hpp"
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
  for (const float v : single->data) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(metrogram(std::nullopt, std::nullopt, 22050, 4).error().message(),
            "Invalid parameter `y`: provide y or onset_envelope");
  EXPECT_EQ(metrogram(std::nullopt, std::span<const float>(noise), 22050, 384)->cols, 1000u - 384u + 1u);
}

// Beat tracking's estimate before folding is the same whatever tempo range folds it, so the
// metrogram at the tempo a ranged tracking gave equals the one that tracks the envelope itself.
TEST(Metrogram, AtTheTrackedTempoEqualsTheOneThatTracksItself) {
  const auto music = fx::generated_music({.seconds = 30.0, .rate = 22050, .bpm = 100.0, .seed = 4});
  const auto envelope = onset::onset_strength(music.left, 22050);
  ASSERT_TRUE(envelope);
  const auto whole = metrogram(std::nullopt, *envelope, 22050, 384);
  ASSERT_TRUE(whole);
  const auto ranged = beat::beat_track_detailed(std::nullopt, *envelope, 22050, 130.0f, 260.0f);
  ASSERT_TRUE(ranged);
  EXPECT_NE(ranged->bpm, ranged->bpm_raw);  // the range folded the tempo
  const auto at_tempo = metrogram_at_tempo(*envelope, 22050, 384, ranged->bpm_raw);
  ASSERT_TRUE(at_tempo);
  EXPECT_EQ(at_tempo->data, whole->data);
  EXPECT_EQ(metrogram_at_tempo(std::span<const float>(*envelope).first(383), 22050, 384, ranged->bpm_raw)
                .error()
                .message(),
            "Insufficient data: need at least 384 samples, got 383");
}

// Rows hold each bar's own bar-line evidence (2 to 7 beats); a bar scores the mean over all its
// lines, its divisors' lines included.
TEST(DetectTimeSignature, WeighsEachBarByAllItsLines) {
  using Own = std::array<float, 6>;
  struct Case {
    const char* name;
    Own own;
    std::string label;
    float confidence;
  };
  const Case cases[] = {
      {"triple", {0, 0.05f, 0, 0, 0, 0}, "3/4", 1.0f},
      {"duple", {0.04f, 0, 0, 0, 0, 0}, "2/4", 1.0f},
      // The quarter lines of a 4-beat bar over a strong half-bar pulse make it 4/4; the 6-beat
      // bar, which shares only the half-bar lines, is the rival: (0.04 - 0.008) / 0.04.
      {"half-bar pulse with bar accents", {0.04f, 0, 0.02f, 0, 0, 0}, "4/4", 0.8f},
      {"six over three", {0, 0.04f, 0, 0, 0.04f, 0}, "6/4", 1.0f},
      // Seven beats score 0.05, three 0.045: within the tie margin the shorter bar wins, and
      // its rival leaves it no margin.
      {"near tie", {0, 0.045f, 0, 0, 0, 0.05f}, "3/4", 0.0f},
      {"weak evidence halves the confidence", {0, 0.015f, 0, 0, 0, 0}, "3/4", 0.5f},
      {"too weak for a bar accent", {0, 0.002f, 0, 0, 0, 0.002f}, "4/4", 0.0f},
      {"no evidence", {0, 0, 0, 0, 0, 0}, "4/4", 0.0f},
      {"less than the mean everywhere", {-0.1f, -0.1f, -0.1f, -0.1f, -0.1f, -0.1f}, "4/4", 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    types::Matrix m(6, 2);
    for (std::size_t r = 0; r < 6; ++r) m.row(r)[0] = m.row(r)[1] = c.own[r];
    const auto [label, confidence] = detect_time_signature(m);
    EXPECT_EQ(label, c.label);
    EXPECT_NEAR(confidence, c.confidence, 1e-5f);
  }
  EXPECT_EQ(detect_time_signature(types::Matrix{}), (std::pair<std::string, float>{"4/4", 0.0f}));
}

std::pair<std::string, float> metre_of(std::span<const float> signal) {
  const auto gram = metrogram(signal, std::nullopt, 22050, 384);
  EXPECT_TRUE(gram);
  return gram ? detect_time_signature(*gram) : std::pair<std::string, float>{};
}

// Clicks over a quiet bed, every `accent`-th one four times as loud (1: all alike).
std::vector<float> accented_clicks(int accent) {
  const auto clicks = fx::click_track(120, 1, 30.0, 22050);
  auto out = fx::white_noise(30.0, 22050, 9, 0.01f);
  for (std::size_t i = 0; i < clicks.clicks.size(); ++i) {
    const float gain = i % static_cast<std::size_t>(accent) == 0 ? 1.0f : 0.25f;
    for (std::size_t k = clicks.clicks[i]; k < std::min(out.size(), clicks.clicks[i] + 661); ++k) {
      out[k] += gain * clicks.samples[k];
    }
  }
  return out;
}

// A steady pulse without bar accents is no evidence for any bar; accents every third or fourth
// beat are.
TEST(DetectTimeSignature, ReadsBarsFromAccentsOnly) {
  for (const double bpm : {100.0, 120.0}) {
    SCOPED_TRACE(bpm);
    const auto [label, confidence] = metre_of(fx::click_track(bpm, 1, 30.0, 22050).samples);
    EXPECT_EQ(label, "4/4");
    EXPECT_LE(confidence, 0.3f);
  }
  EXPECT_LE(metre_of(accented_clicks(1)).second, 0.3f);
  EXPECT_EQ(metre_of(accented_clicks(3)).first, "3/4");
  EXPECT_EQ(metre_of(accented_clicks(4)).first, "4/4");
}

// The band's music, whose 4/4 has kicks on beats 1 and 3 and snares on 2 and 4, in both metres
// at a slow and a fast tempo.
TEST(DetectTimeSignature, FindsTheMetreOfGeneratedMusic) {
  for (const auto& [metre, label] : {std::pair{fx::metre_3_4(), "3/4"}, std::pair{fx::metre_4_4(), "4/4"}}) {
    for (const double bpm : {90.0, 140.0}) {
      SCOPED_TRACE(fmt::format("{} at {} BPM", label, bpm));
      const auto music = fx::generated_music({.seconds = 48.0, .rate = 22050, .bpm = bpm, .metre = metre});
      std::vector<float> mono(music.left.size());
      for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (music.left[i] + music.right[i]);
      const auto [found, confidence] = metre_of(mono);
      EXPECT_EQ(found, label);
      EXPECT_GT(confidence, 0.3f);
    }
  }
}

// Drums whose only accent is a louder kick on the downbeat, in each metre at slow, middling and
// fast tempi: each gives its own label. Six-beat bars leave too little of their accent in the
// envelope to be told from a plain pulse; they must not read as a bar of five or seven.
TEST(DetectTimeSignature, FindsTheMetreOfAccentedDrums) {
  const std::pair<fx::Metre, std::string> metres[] = {
      {fx::metre_2_4(), "2/4"}, {fx::metre_3_4(), "3/4"}, {fx::metre_4_4(), "4/4"}, {fx::metre_6_8(), ""}};
  for (const auto& [metre, label] : metres) {
    for (const double bpm : {80.0, 120.0, 160.0}) {
      SCOPED_TRACE(fmt::format("{} beats at {} BPM", metre.beats_per_bar, bpm));
      fx::MusicSpec spec{.seconds = 20.0, .rate = 22050, .bpm = bpm, .drift = 0.0, .metre = metre, .band = false};
      const auto music = fx::generated_music(spec);
      const auto [found, confidence] = metre_of(music.left);
      if (label.empty()) {
        EXPECT_NE(found, "5/4");
        EXPECT_NE(found, "7/4");
        continue;
      }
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
