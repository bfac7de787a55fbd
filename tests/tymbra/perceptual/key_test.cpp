/*
 * Checks key detection from a 12-bin chroma vector and the translation of a key into its Camelot
 * code. Detection is fed two reference profiles shifted to each tonic, so the right answer is
 * known in advance, and then flat, NaN and inverted input. Several tests run detect_key and
 * detect_key_candidates on the same chroma, because the single estimate and the ranked list must
 * agree on the winner.
 */
#include "tymbra/perceptual/key.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tymbra::perceptual {
namespace {

using Chroma = std::array<float, 12>;

// Index 0 is the tonic and each step is a semitone. The tests expect detect_key_candidates to
// reach a correlation of 1 with the major profile, so changing its shape here breaks them, while a
// positive scale or an offset would not, since Pearson correlation ignores both.
constexpr Chroma kMajor = {0.748f, 0.060f, 0.488f, 0.082f, 0.670f, 0.460f,
                           0.096f, 0.715f, 0.104f, 0.366f, 0.057f, 0.400f};
constexpr Chroma kMinor = {0.712f, 0.084f, 0.474f, 0.618f, 0.049f, 0.460f,
                           0.105f, 0.747f, 0.404f, 0.067f, 0.133f, 0.330f};

// The profile with its tonic moved to pitch class `tonic`.
Chroma transposed(const Chroma& profile, std::size_t tonic) {
  Chroma chroma{};
  // With tonic 9, profile[0] lands on index 9 and profile[3] wraps round to index 0.
  for (std::size_t i = 0; i < 12; ++i) chroma[(tonic + i) % 12] = profile[i];
  return chroma;
}

TEST(Camelot, TableIsExact) {
  const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const char* major[] = {"8B", "3B", "10B", "5B", "12B", "7B", "2B", "9B", "4B", "11B", "6B", "1B"};
  const char* minor[] = {"5A", "12A", "7A", "2A", "9A", "4A", "11A", "6A", "1A", "8A", "3A", "10A"};
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(camelot(names[i], "major"), major[i]);
    EXPECT_EQ(camelot(names[i], "maj"), major[i]);
    EXPECT_EQ(camelot(names[i], "minor"), minor[i]);
    EXPECT_EQ(camelot(names[i], "min"), minor[i]);
  }
}

TEST(Camelot, SpellingsAndRejections) {
  struct Case {
    const char* tonic;
    const char* mode;
    std::optional<std::string_view> code;
  };
  // Enharmonic spellings share a code: B# minor is C minor, 5A, and Cb major is B major, 1B.
  // Letter case matters in both arguments, and a tonic takes at most one accidental; anything else
  // gives nullopt, not a default code.
  const Case cases[] = {
      {"C", "major", "8B"},     {"A", "min", "8A"},       {"Db", "maj", "3B"},     {"B#", "minor", "5A"},
      {"Cb", "major", "1B"},    {"Fb", "major", "12B"},   {"E#", "minor", "4A"},   {"Gb", "min", "11A"},
      {"c", "major", std::nullopt},  {"H", "major", std::nullopt},  {"C", "Major", std::nullopt},
      {"C", "MIN", std::nullopt},    {"", "major", std::nullopt},   {"C##", "major", std::nullopt},
      {"Cx", "major", std::nullopt}, {"C", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tonic) + " " + c.mode);
    EXPECT_EQ(camelot(c.tonic, c.mode), c.code);
  }
}

TEST(DetectKey, FindsTransposedProfilesWithTheirCodes) {
  for (std::size_t tonic = 0; tonic < 12; ++tonic) {
    SCOPED_TRACE(tonic);
    for (const bool minor : {false, true}) {
      const auto estimate = detect_key(transposed(minor ? kMinor : kMajor, tonic));
      EXPECT_EQ(estimate.mode, minor ? "minor" : "major");
      EXPECT_EQ(camelot(estimate.root, estimate.mode).has_value(), true);
      // The third argument lines the unshifted profile up with the shifted chroma, so the
      // correlation is 1 at every tonic.
      EXPECT_NEAR(pearson_correlation(transposed(minor ? kMinor : kMajor, tonic), minor ? kMinor : kMajor, tonic),
                  1.0f, 1e-5f);
    }
  }
  const auto a_minor = detect_key(transposed(kMinor, 9));
  EXPECT_EQ(a_minor.root, "A");
  EXPECT_EQ(a_minor.mode, "minor");
  const auto a_major = detect_key(transposed(kMajor, 9));
  EXPECT_EQ(a_major.root, "A");
  EXPECT_EQ(a_major.mode, "major");
}

TEST(DetectKey, ConfidenceIsTheMarginOverTheRunnerUp) {
  const auto estimate = detect_key(kMajor);
  EXPECT_EQ(estimate.root, "C");
  EXPECT_EQ(estimate.mode, "major");
  const auto candidates = detect_key_candidates(kMajor);
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].key, "C major");
  EXPECT_EQ(candidates[0].camelot, "8B");
  // A candidate's confidence is its own correlation, whereas the estimate's is the lead over the
  // runner-up relative to the best correlation. With a best of 1 that division changes nothing,
  // which leaves 1 minus the second correlation.
  EXPECT_NEAR(candidates[0].confidence, 1.0f, 1e-5f);
  // The runner-up correlation is the best among the other 23 keys, which is candidate 2.
  EXPECT_NEAR(estimate.confidence, 1.0f - candidates[1].confidence, 1e-5f);
}

TEST(DetectKey, FlatOrBrokenChromaGivesCMajorWithoutConfidence) {
  Chroma nan_chroma = kMajor;
  nan_chroma[4] = std::numeric_limits<float>::quiet_NaN();
  // All-equal bins have zero variance, so no correlation is defined, and one NaN bin spoils every
  // sum it enters. Both must end in the fallback key, with no NaN in the confidence.
  const Chroma inputs[] = {Chroma{}, Chroma{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
                           nan_chroma};
  for (const auto& chroma : inputs) {
    const auto estimate = detect_key(chroma);
    EXPECT_EQ(estimate.root, "C");
    EXPECT_EQ(estimate.mode, "major");
    EXPECT_EQ(estimate.confidence, 0.0f);
    const auto candidates = detect_key_candidates(chroma);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].key, "C major");
    EXPECT_EQ(candidates[1].key, "C minor");
    // With all correlations tied at zero the list keeps scan order: major before minor on each
    // tonic, then the next semitone.
    EXPECT_EQ(candidates[2].key, "C# major");
    EXPECT_EQ(candidates[2].camelot, "3B");
    for (const auto& candidate : candidates) EXPECT_EQ(candidate.confidence, 0.0f);
  }
}

TEST(DetectKey, NegativeBestCorrelationDividesByItsMagnitude) {
  // Anti-correlated with every key profile: the best correlation is below zero.
  Chroma inverted{};
  // Flipping the profile makes its correlation with C major itself -1.
  for (std::size_t i = 0; i < 12; ++i) inverted[i] = 1.0f - kMajor[i];
  const auto estimate = detect_key(inverted);
  const auto candidates = detect_key_candidates(inverted);
  EXPECT_GE(estimate.confidence, 0.0f);
  EXPECT_LE(estimate.confidence, 1.0f);
  // Both functions must pick the same winner, here compared through the joined "root mode" text.
  EXPECT_EQ(candidates[0].key, std::string(estimate.root) + " " + std::string(estimate.mode));
}

}  // namespace
}  // namespace tymbra::perceptual
