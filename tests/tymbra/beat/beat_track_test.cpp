/*
 * Checks the beat tracker on click tracks, noise and hand-made onset envelopes, then the tempo
 * curve and its variability on short lists. The tracker takes either samples or a ready envelope,
 * and most tests pass the envelope, which lets them shape the evidence directly. Envelope indices
 * are 512 samples apart, so at 22050 Hz there are about 43.07 a second, and the expected tempos
 * and beat positions follow from that rate.
 */
#include "tymbra/beat/beat_track.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "tymbra/beat/tempo_curve.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/onset/onset_strength.hpp"

namespace tymbra::beat {
namespace {

namespace fx = tymbra::fixtures;

// Gives the envelope that the tracker would otherwise have to derive from samples, for tests that
// enter by its second argument.
std::vector<float> click_envelope(double bpm, double seconds) {
  const auto track = fx::click_track(bpm, 4, seconds, 22050);
  return *onset::onset_strength(std::span<const float>(track.samples), 22050);
}

// Impulses every 30 envelope indices (86 BPM) and weaker ones every 20 (129 BPM).
std::vector<float> two_pulses(float weaker) {
  // 60 * 43.07 / 30 is 86.1 BPM and 60 * 43.07 / 20 is 129.2 BPM. Both combs add to the envelope,
  // so they reinforce each other at every 60th index: with `weaker` at 0.5 the value there is 1.5.
  std::vector<float> envelope(3000, 0.0f);
  for (std::size_t t = 0; t < envelope.size(); t += 30) envelope[t] += 1.0f;
  for (std::size_t t = 0; t < envelope.size(); t += 20) envelope[t] += weaker;
  return envelope;
}

// The salience says whether the evidence chose the tempo: a clear pulse has it whole; a tempo
// the octave rule takes from a stronger, unrelated one (3:2) keeps little; noise has none.
TEST(BeatTrack, SalienceSaysWhetherTheEvidenceChoseTheTempo) {
  const auto track = [](std::span<const float> envelope) {
    // value() throws if the tracker returns an error, so a failed estimate ends the test instead
    // of passing as a low salience.
    return beat_track_detailed(std::nullopt, envelope, 22050, std::nullopt, std::nullopt).value();
  };
  const auto clear = track(two_pulses(0.5f));
  EXPECT_NEAR(clear.bpm, 86.1f, 0.1f);
  EXPECT_FLOAT_EQ(clear.salience, 1.0f);
  const auto clicks = track(click_envelope(120, 20.0));
  EXPECT_GT(clicks.salience, 0.95f);
  // Raising the weaker comb from 0.5 to 0.6 is enough to move the choice from 86.1 to 129.2 BPM,
  // and the salience drops with it.
  const auto ruled = track(two_pulses(0.6f));
  EXPECT_NEAR(ruled.bpm, 129.2f, 0.1f);
  EXPECT_LT(ruled.salience, 0.4f);
  const auto noise = fx::white_noise(20.0, 22050, 4, 0.3f);
  EXPECT_LT(track(*onset::onset_strength(std::span<const float>(noise), 22050)).salience, 0.1f);
  EXPECT_EQ(track(std::vector<float>(100, 0.0f)).salience, 0.0f);  // degenerate: no estimate
}

TEST(BeatTrack, FindsTheTempoAndBeatsOfAClickTrack) {
  const auto track = fx::click_track(120, 4, 20.0, 22050);
  const auto result = beat_track_detailed(std::span<const float>(track.samples), std::nullopt, 22050, std::nullopt,
                                          std::nullopt);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_NEAR(result->bpm, 120.0f, 1.0f);
  EXPECT_NEAR(result->bpm_raw, 120.0f, 1.0f);
  ASSERT_FALSE(result->bpm_candidates.empty());
  EXPECT_LE(result->bpm_candidates.size(), 5u);
  // Up to two clicks may go without a beat, but the loop below lets no beat lie away from a click.
  ASSERT_GE(result->beats.size(), track.clicks.size() - 2);
  for (const std::size_t beat : result->beats) {
    // Every beat lies on a click (a beat period is 43 indices; the rise into click frame t sits
    // near envelope index t + 2).
    double nearest = 1e9;
    for (const std::size_t click : track.clicks) {
      nearest = std::min(nearest, std::fabs(static_cast<double>(beat) - (static_cast<double>(click) / 512.0 + 2.0)));
    }
    // One beat at 120 BPM is 11025 samples, about 21.5 indices, so a beat halfway between two
    // clicks would miss this bound by far.
    EXPECT_LE(nearest, 2.5) << beat;
  }
}

TEST(BeatTrack, FoldsTheEstimateIntoTheRange) {
  const auto envelope = click_envelope(70, 20.0);
  // 70 BPM lies below the range and is doubled to 140. `bpm_raw` keeps the value before folding,
  // and the tolerance doubles along with the tempo.
  const auto result = beat_track_detailed(std::nullopt, std::span<const float>(envelope), 22050, 90.0f, 180.0f);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_NEAR(result->bpm_raw, 70.0f, 1.0f);
  EXPECT_NEAR(result->bpm, 140.0f, 2.0f);
}

TEST(BeatTrack, DegenerateEnvelopesGiveTheDefaultTempo) {
  // Too short, constant and silent: none of them holds a pulse, and the result is a success with
  // 120 BPM and empty lists, not an error.
  const std::vector<std::vector<float>> cases = {{1, 2, 3}, std::vector<float>(500, 0.7f), std::vector<float>(50, 0.0f)};
  for (const auto& envelope : cases) {
    SCOPED_TRACE(envelope.size());
    // The tempo range is not checked on this path.
    const auto result = beat_track_detailed(std::nullopt, std::span<const float>(envelope), 22050, 60.0f, std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bpm, 120.0f);
    EXPECT_EQ(result->bpm_raw, 120.0f);
    EXPECT_TRUE(result->bpm_candidates.empty());
    EXPECT_TRUE(result->beats.empty());
  }
}

TEST(BeatTrack, RejectsInvalidRangesAndMissingInput) {
  const auto envelope = click_envelope(120, 6.0);
  struct Case {
    std::optional<float> low, high;
    const char* reason;
  };
  // A range narrower than an octave cannot take every tempo: with 100 to 150, 80 BPM would double
  // to 160, past the top. The pair 120, 120 is not an octave wide either but gets the message
  // about order, so that check comes first.
  const Case cases[] = {{60.0f, std::nullopt, "bpm_min and bpm_max must be provided together"},
                        {std::nullopt, 60.0f, "bpm_min and bpm_max must be provided together"},
                        {100.0f, 150.0f, "bpm_max must be at least double bpm_min for octave folding"},
                        {0.0f, 100.0f, "expected finite values with 0 < bpm_min < bpm_max"},
                        {120.0f, 120.0f, "expected finite values with 0 < bpm_min < bpm_max"},
                        {60.0f, INFINITY, "expected finite values with 0 < bpm_min < bpm_max"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto result = beat_track_detailed(std::nullopt, std::span<const float>(envelope), 22050, c.low, c.high);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), std::string("Invalid parameter `bpm_range`: ") + c.reason);
  }
  EXPECT_EQ(beat_track_detailed(std::nullopt, std::nullopt, 22050, std::nullopt, std::nullopt).error().message(),
            "Invalid parameter `y`: either y or onset_envelope must be provided");
}

TEST(TempoCurve, ConvertsGapsAndSmoothsTheMiddle) {
  const std::vector<std::size_t> two = {0, 43};
  ASSERT_EQ(tempo_curve(two, 22050).size(), 1u);
  // A gap of 43 indices lasts 43 * 512 / 22050 = 0.9985 s, hence 60.09 BPM. A single beat has no
  // gap and gives an empty curve.
  EXPECT_NEAR(tempo_curve(two, 22050)[0], 60.09f, 0.01f);
  EXPECT_TRUE(tempo_curve(std::vector<std::size_t>{5}, 22050).empty());
  // 5 beats: 4 raw values, unsmoothed. 6 beats: only position 2 becomes the median of all five.
  const std::vector<std::size_t> five = {0, 40, 80, 100, 140};
  const std::vector<std::size_t> six = {0, 40, 80, 100, 140, 150};
  const auto raw = tempo_curve(five, 22050);
  const float bpm_of_40 = 60.0f / (40.0f * 512.0f / 22050.0f);
  // The gap from 80 to 100 is half of 40, so its tempo is double.
  EXPECT_FLOAT_EQ(raw[2], 2.0f * bpm_of_40);
  const auto smoothed = tempo_curve(six, 22050);
  ASSERT_EQ(smoothed.size(), 5u);
  // The six beats have gaps 40, 40, 20, 40, 10, in units of `bpm_of_40` the tempos 1, 1, 2, 1, 4.
  // Their median 1 replaces the 2 in the middle, while the 4 at the end has too few neighbours and
  // stays.
  EXPECT_FLOAT_EQ(smoothed[2], bpm_of_40);
  EXPECT_FLOAT_EQ(smoothed[4], 4.0f * bpm_of_40);
}

TEST(TempoVariability, IsTheRelativeSpread) {
  EXPECT_EQ(tempo_variability(std::vector<float>{}), 0.0f);
  EXPECT_EQ(tempo_variability(std::vector<float>{120, 120, 120}), 0.0f);
  // The mean is 120 and both values lie 20 from it: the deviation divides by the count, not by the
  // count less one. A mean of 0 gives 0 instead of a division by zero.
  EXPECT_NEAR(tempo_variability(std::vector<float>{100, 140}), 20.0f / 120.0f, 1e-6f);
  EXPECT_EQ(tempo_variability(std::vector<float>{0, 0}), 0.0f);
}

}  // namespace
}  // namespace tymbra::beat
