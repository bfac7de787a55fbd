/*
 * Pins the band table behind the fingerprint and the words compute makes from a span of samples
 * and their rate: how many there are, when they are zero and when there are none. The word count
 * follows from the signal's length after resampling. The last two tests change settings outside
 * themselves, the transform failure switch and the TBB thread limit, and undo each before
 * comparing results.
 */
#include "tymbra/fingerprint/fingerprint.hpp"

#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/fingerprint/band_table.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"

namespace tymbra::fingerprint {
namespace {

TEST(FingerprintBands, TableIsExact) {
  // Each band starts one below the second number of the band before it, as {59, 63} follows {55,
  // 60}, so moving one edge changes two entries.
  const std::pair<std::size_t, std::size_t> expected[kBands] = {
      {55, 60},   {59, 63},   {62, 67},   {66, 71},   {70, 75},   {74, 79},   {78, 84},   {83, 89},   {88, 94},
      {93, 100},  {99, 105},  {104, 112}, {111, 118}, {117, 125}, {124, 133}, {132, 140}, {139, 149}, {148, 157},
      {156, 167}, {166, 176}, {175, 187}, {186, 198}, {197, 210}, {209, 222}, {221, 235}, {234, 249}, {248, 264},
      {263, 279}, {278, 296}, {295, 313}, {312, 332}, {331, 351}, {350, 372}};
  const BandTable table = band_table();
  for (std::size_t b = 0; b < kBands; ++b) EXPECT_EQ(table[b], expected[b]) << "band " << b;
}

TEST(Fingerprint, WordCountFollowsWholeHops) {
  const auto noise = fixtures::white_noise(2.0, 11025, 5);
  struct Case {
    std::size_t samples;
    std::size_t words;
  };
  // The first word needs 2048 + 1378 = 3426 samples and each further whole hop of 1378 adds one:
  // (20000 - 2048) / 1378 rounds down to 13.
  const Case cases[] = {{0, 0}, {2047, 0}, {3425, 0}, {3426, 1}, {3426 + 1377, 1}, {3426 + 1378, 2}, {20000, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    const std::span<const float> signal(noise.data(), c.samples);
    EXPECT_EQ(compute(signal, 11025).size(), c.words);
  }
}

TEST(Fingerprint, SilenceGivesZeroWords) {
  const auto words = compute(fixtures::silence(2.0, 11025), 11025);
  ASSERT_FALSE(words.empty());
  for (const auto w : words) EXPECT_EQ(w, 0u);
}

TEST(Fingerprint, OtherRatesAreResampledAndRefusedRatesGiveNothing) {
  const auto noise = fixtures::white_noise(2.0, 22050, 9);
  const auto words = compute(noise, 22050);
  // Hops are counted on the resampled length: 44100 samples become 22050, giving 20002 / 1378 = 14
  // words, where the raw length would give 30.
  EXPECT_EQ(words.size(), (22050u - 2048u) / 1378u);
  const auto changing = fixtures::chord_progression({{60, 64, 67}, {57, 60, 64}}, 1.0, 22050);
  EXPECT_NE(compute(changing, 22050), std::vector<std::uint32_t>(words.size(), 0u));
  EXPECT_TRUE(compute(noise, 0).empty());
}

// A frame whose transform fails leaves the track without a fingerprint; the process goes on.
TEST(Fingerprint, AFailedTransformGivesNoWords) {
  const auto noise = fixtures::white_noise(3.0, 11025, 4, 0.3f);
  // Shows that this signal normally yields words, so the empty result below comes from the failed
  // transform.
  ASSERT_FALSE(compute(noise, 11025).empty());
  core::fft::fail_transforms_for_testing(true);
  const auto words = compute(noise, 11025);
  // Switched back before the check, so that later tests find transforms working.
  core::fft::fail_transforms_for_testing(false);
  EXPECT_TRUE(words.empty());
}

TEST(Fingerprint, IdenticalOnOneAndEightPoolThreads) {
  const auto signal = fixtures::chord_progression({{60, 64, 67}, {65, 69, 72}, {67, 71, 74}, {57, 60, 64}}, 1.5, 44100);
  std::vector<std::uint32_t> one, eight;
  {
    // TBB applies the smallest limit alive at the time, so each limit has its own scope; otherwise
    // the second run would also get one thread.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    one = compute(signal, 44100);
  }
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
    eight = compute(signal, 44100);
  }
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(one, eight);
  EXPECT_EQ(compute(signal, 44100), one);
}

}  // namespace
}  // namespace tymbra::fingerprint
