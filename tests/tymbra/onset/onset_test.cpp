#include <gtest/gtest.h>

#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/fixtures/generated_music.hpp"
#include "tymbra/onset/onset_detect.hpp"
#include "tymbra/onset/onset_strength.hpp"

namespace tymbra::onset {
namespace {

namespace fx = tymbra::fixtures;

TEST(OnsetStrength, EnvelopeLengthFollowsTheFrameCount) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {511, 1}, {512, 4}, {22050, 46}};
  for (const auto& [samples, length] : cases) {
    SCOPED_TRACE(samples);
    const auto noise = fx::white_noise(static_cast<double>(samples) / 22050.0, 22050, 3);
    const auto envelope = onset_strength(std::span<const float>(noise), 22050);
    ASSERT_TRUE(envelope);
    ASSERT_EQ(envelope->size(), length);
    for (std::size_t i = 0; i < std::min<std::size_t>(3, length); ++i) EXPECT_EQ((*envelope)[i], 0.0f);
  }
}

TEST(OnsetStrength, SilenceHasNoRiseAndNoOnsets) {
  const auto quiet = fx::silence(1.0, 22050);
  const auto envelope = onset_strength(std::span<const float>(quiet), 22050);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(*envelope, std::vector<float>(envelope->size(), 0.0f));
  EXPECT_TRUE(onset_detect(std::span<const float>(quiet), std::nullopt, 22050)->empty());
}

TEST(OnsetDetect, FindsEveryClick) {
  const auto track = fx::click_track(120, 4, 4.0, 22050);
  const auto onsets = onset_detect(std::span<const float>(track.samples), std::nullopt, 22050);
  ASSERT_TRUE(onsets);
  ASSERT_EQ(onsets->size(), track.clicks.size());
  for (std::size_t i = 0; i < onsets->size(); ++i) {
    // The energy rises as the click enters the 2048-sample window, about two frames before the
    // frame centred on it; the rise into frame t is stored at index t + 2.
    EXPECT_NEAR(static_cast<double>((*onsets)[i]), static_cast<double>(track.clicks[i]) / 512.0, 2.0) << i;
  }
}

TEST(OnsetDetect, GivenEnvelopeWinsAndDegenerateEnvelopesHaveNoOnsets) {
  const std::vector<float> envelope = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0.9f, 0, 0, 0, 0, 0, 0};
  const std::vector<float> unused_signal(100, 0.0f);
  EXPECT_EQ(*onset_detect(std::span<const float>(unused_signal), std::span<const float>(envelope), 22050),
            (std::vector<std::size_t>{3, 12}));
  const std::vector<float> negative(10, -1.0f);
  EXPECT_TRUE(onset_detect(std::nullopt, std::span<const float>(negative), 22050)->empty());
  EXPECT_TRUE(onset_detect(std::nullopt, std::span<const float>(), 22050)->empty());
  // Equal neighbouring maxima both pass the maximum and spacing tests at 22050 Hz.
  const std::vector<float> twin = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(*onset_detect(std::nullopt, std::span<const float>(twin), 22050), (std::vector<std::size_t>{6, 7}));
}

std::size_t onset_count(std::span<const float> signal) {
  const auto onsets = onset_detect(signal, std::nullopt, 22050);
  EXPECT_TRUE(onsets);
  return onsets ? onsets->size() : 0;
}

// A mix of tracks keeps the onsets of each: a loud transient in one track, or a quieter
// track, changes nothing in the others.
TEST(OnsetDetect, AMixKeepsTheOnsetsOfItsTracks) {
  std::vector<float> mix;
  std::size_t parts = 0;
  const struct {
    double bpm;
    float gain;
  } tracks[] = {{96.0, 1.0f}, {118.0, 0.08f}, {140.0, 1.0f}, {124.0, 0.5f}};
  for (std::uint32_t i = 0; i < std::size(tracks); ++i) {
    const auto music = fx::generated_music(
        fx::MusicSpec{.seconds = 36.0, .rate = 22050, .bpm = tracks[i].bpm, .drift = 0.0, .seed = i + 1});
    std::vector<float> track(music.left.size());
    for (std::size_t k = 0; k < track.size(); ++k) track[k] = tracks[i].gain * 0.5f * (music.left[k] + music.right[k]);
    if (i == 2) track[22050 * 20] = 1.0f;  // a click far louder than anything else in the mix
    parts += onset_count(track);
    mix.insert(mix.end(), track.begin(), track.end());
  }
  const std::size_t mixed = onset_count(mix);
  EXPECT_GT(parts, 4u * 36u);
  EXPECT_NEAR(static_cast<double>(mixed), static_cast<double>(parts), 0.1 * static_cast<double>(parts));
}

TEST(Onset, MissingInputIsAnInvalidParameter) {
  EXPECT_EQ(onset_strength(std::nullopt, 22050).error().message(),
            "Invalid parameter `y/S`: either y or S must be provided");
  EXPECT_EQ(onset_detect(std::nullopt, std::nullopt, 22050).error().message(),
            "Invalid parameter `y`: either y or onset_envelope must be provided");
}

}  // namespace
}  // namespace tymbra::onset
