/*
 * Pins the formulas for tempo, valence, vocals, metre and silence to results worked out by hand.
 * The tests call the functions directly on literal input and share no state. Zeros, beat counts
 * and offsets are compared exactly, while results added up from several terms get a float
 * tolerance.
 */
#include "tymbra/analyze/descriptor_formulas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tymbra/analyze/silence_offsets.hpp"

namespace tymbra::analyze {
namespace {

TEST(DescriptorFormulas, TempoConsistencyAndConfidence) {
  // 120 BPM tracked, 60 beats per minute observed: an octave apart, the full term.
  EXPECT_FLOAT_EQ(tempo_consistency(120.0f, 10, 10.0f), 0.35f);
  // 40 beats in 10 s make 240 a minute, an octave above 120, and earn the same full term.
  EXPECT_FLOAT_EQ(tempo_consistency(120.0f, 40, 10.0f), 0.35f);
  EXPECT_EQ(tempo_consistency(120.0f, 0, 10.0f), 0.0f);
  EXPECT_EQ(tempo_consistency(0.0f, 10, 10.0f), 0.0f);
  EXPECT_FLOAT_EQ(tempo_confidence(0.0f, 0.0f, 2.0f), 0.15f * 0.5f);
  EXPECT_FLOAT_EQ(tempo_confidence(1.2f, 0.35f, 10.0f), 0.25f + 0.35f + 0.15f);
}

TEST(DescriptorFormulas, ValenceModeTerm) {
  // 0.225 is midway between 0.315 for major and 0.135 for minor, so at a third argument of 0.03
  // the mode has no say.
  EXPECT_FLOAT_EQ(valence_of(60.0f, "minor", 0.03f, 1000.0f), 0.225f);
  EXPECT_FLOAT_EQ(valence_of(60.0f, "major", 0.5f, 1000.0f), 0.315f);
  EXPECT_FLOAT_EQ(valence_of(180.0f, "minor", 0.5f, 4000.0f), 0.3f + 0.135f + 0.25f);
}

TEST(DescriptorFormulas, VocalHeuristic) {
  const std::vector<float> contrast = {0, 0, 1.35f, 1.35f, 1.35f, 0, 0};
  EXPECT_EQ(vocal_heuristic(1e-6f, contrast, 0.5f), 0.0f);
  EXPECT_NEAR(vocal_heuristic(0.1f, contrast, 0.02f), 1.0f, 1e-5f);
  const std::vector<float> bright = {0, 0, 3.0f, 3.0f, 3.0f, 0, 0};
  EXPECT_FLOAT_EQ(vocal_heuristic(0.1f, bright, 0.07f), 0.15f);
}

TEST(DescriptorFormulas, BeatsPerBar) {
  struct Case { std::optional<std::string_view> text; std::size_t beats; };
  // A count of 1, a minus sign, text that is no number and a number too large for the integer all
  // fall back to 4, while "5" needs no slash.
  const Case cases[] = {{"7/8", 7}, {"1/4", 4}, {" 3 /4", 3}, {"+6/8", 6}, {"-3/4", 4}, {"x/4", 4},
                        {"5", 5},   {std::nullopt, 4}, {"99999999999999999999999/4", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("none"));
    EXPECT_EQ(beats_per_bar(c.text), c.beats);
  }
}

TEST(SilenceOffsets, RunsOfSoundingFrames) {
  const float step = 512.0f / 22050.0f;
  const std::vector<float> quiet(5, 0.0001f);
  EXPECT_EQ(silence_offsets(quiet, 22050), std::make_pair(5 * step, 5 * step));
  const std::vector<float> two = {0.1f, 0.1f};
  EXPECT_EQ(silence_offsets(two, 22050), std::make_pair(0.0f, 0.0f));
  // Frames 1 to 3 form the run. The lone frame 5 does not extend it, so 7 - 4 = 3 frames count as
  // silence at the end.
  const std::vector<float> middle = {0, 0.1f, 0.1f, 0.1f, 0, 0.1f, 0};
  EXPECT_EQ(silence_offsets(middle, 22050), std::make_pair(1 * step, 3 * step));
  const std::vector<float> nan = {std::nanf(""), 0.1f, 0.1f, 0.1f};
  EXPECT_EQ(silence_offsets(nan, 22050).first, step);
  EXPECT_EQ(silence_offsets({}, 22050), std::make_pair(0.0f, 0.0f));
}

}  // namespace
}  // namespace tymbra::analyze
