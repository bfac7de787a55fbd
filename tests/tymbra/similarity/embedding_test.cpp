/*
 * Fixes the layout and scaling of the 48-component embedding, the distance between two embeddings,
 * and the removal of analysis fields that were computed but not asked for. Most embed tests set a
 * few fields of an otherwise empty TrackAnalysis and read the components those fields drive. The
 * indices are therefore a contract: moving a component breaks these tests, and distance too,
 * because it weights components by position.
 */
#include "tymbra/similarity/embedding.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tymbra/analyze/analysis_config.hpp"
#include "tymbra/analyze/suppress_internal_embedding.hpp"
#include "tymbra/analyze/track_analysis.hpp"

namespace tymbra::similarity {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Embed, NeutralValuesForAnEmptyAnalysis) {
  const auto e = embed(analyze::TrackAnalysis{});
  ASSERT_EQ(e.size(), kEmbeddingSize);
  std::vector<float> expected(48, 0.0f);
  // The first 13 components pass through 0.5 + 0.5 * tanh, so a missing coefficient, taken as 0,
  // sits at the middle of the range and not at its bottom.
  for (std::size_t i = 0; i <= 12; ++i) expected[i] = 0.5f;
  expected[37] = 0.5f;
  expected[39] = 1.0f;
  expected[43] = 0.5f;
  expected[44] = 0.5f;
  expected[45] = 1.0f;
  expected[46] = 0.5f;
  expected[47] = 0.5f;
  for (std::size_t i = 0; i < 48; ++i) EXPECT_FLOAT_EQ(e[i], expected[i]) << "component " << i;
}

TEST(Embed, TempoFoldsIntoItsOctave) {
  struct Case {
    float bpm;
    float position;
  };
  // The position is log(bpm / 60) / log(3), which covers 60 up to 180. 240 halves to 120 and gives
  // log 2 / log 3 = 0.6309; 30 doubles to 60 and gives 0. Zero, negative and non-finite tempos
  // give 0; infinity could never be halved into range.
  const Case cases[] = {{240.0f, 0.6309f}, {120.0f, 0.6309f}, {60.0f, 0.0f}, {30.0f, 0.0f},
                        {0.0f, 0.0f},      {-5.0f, 0.0f},     {kNaN, 0.0f},  {kInf, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bpm);
    analyze::TrackAnalysis a;
    a.bpm = c.bpm;
    EXPECT_NEAR(embed(a)[35], c.position, 1e-4f);
  }
  analyze::TrackAnalysis fast;
  fast.bpm = 179.9f;
  EXPECT_LT(embed(fast)[35], 1.0f);
  EXPECT_GT(embed(fast)[35], 0.999f);
}

TEST(Embed, BeatRegularity) {
  analyze::TrackAnalysis a;
  a.beats = {0, 10, 20, 30};
  EXPECT_EQ(embed(a)[38], 1.0f);
  a.beats = {0, 10};
  // A single interval says nothing about regularity, so two beats score 0 and not a perfect 1.
  EXPECT_EQ(embed(a)[38], 0.0f);
  a.beats = {0, 10, 30};  // intervals 10 and 20: deviation 5 over mean 15
  EXPECT_NEAR(embed(a)[38], 1.0f - 5.0f / 15.0f, 1e-6f);
}

TEST(Embed, KeyOnTheCircleOfFifths) {
  struct Case {
    std::optional<std::string> key;
    float sine, cosine, mode;
  };
  // Each fifth above C is 30 degrees, and sine and cosine are mapped from -1..1 to 0..1. A is
  // three fifths up, 90 degrees, giving 1 and 0.5; F# is six, 180 degrees, giving 0.5 and 0. An
  // unrecognised tonic, such as Bb or a lowercase a, gives the neutral 0.5, 0.5 and counts as
  // major even when the text says minor. The mode word ignores case but must match minor exactly,
  // so "minors" counts as major.
  const Case cases[] = {
      {"A minor", 1.0f, 0.5f, 0.0f},   {"C major", 0.5f, 1.0f, 1.0f},   {"  A \t MINOR ", 1.0f, 0.5f, 0.0f},
      {"A\xe2\x80\x83minor", 1.0f, 0.5f, 0.0f},  // em space
      {"F# minor", 0.5f, 0.0f, 0.0f},  {"Bb major", 0.5f, 0.5f, 1.0f},  {"a minor", 0.5f, 0.5f, 1.0f},
      {"A minors", 1.0f, 0.5f, 1.0f},  {"", 0.5f, 0.5f, 1.0f},          {std::nullopt, 0.5f, 0.5f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.value_or("(absent)"));
    analyze::TrackAnalysis a;
    a.key = c.key;
    const auto e = embed(a);
    EXPECT_NEAR(e[43], c.sine, 1e-6f);
    EXPECT_NEAR(e[44], c.cosine, 1e-6f);
    EXPECT_EQ(e[45], c.mode);
  }
}

TEST(Embed, NonFiniteInputs) {
  analyze::TrackAnalysis a;
  a.spectral_contrast_mean = std::vector<float>{kInf, kNaN, -kInf, 2.5f, 10.0f, 0.0f, 0.0f};
  a.chroma_mean = std::vector<float>(12, kInf);
  a.mfcc_mean = std::vector<float>{kNaN, kInf, 30.0f};
  a.danceability = kNaN;
  a.energy = 3.0f;
  const auto e = embed(a);
  // Contrast values clamp to 0..1, so infinity gives 1 and minus infinity 0, while NaN becomes 0.
  EXPECT_EQ(e[25], 1.0f);
  EXPECT_EQ(e[26], 0.0f);
  EXPECT_EQ(e[27], 0.0f);
  EXPECT_FLOAT_EQ(e[28], 0.5f);
  EXPECT_EQ(e[29], 1.0f);
  EXPECT_EQ(e[13], 0.0f);
  EXPECT_EQ(e[0], 0.5f);
  // Infinity is replaced by 0 before the tanh; passed through, it would give 1 here.
  EXPECT_EQ(e[1], 0.5f);
  EXPECT_FLOAT_EQ(e[2], 0.5f + 0.5f * std::tanh(1.0f));
  EXPECT_EQ(e[3], 0.5f);  // shorter list: 0
  EXPECT_EQ(e[37], 0.5f);
  EXPECT_EQ(e[46], 1.0f);
}

TEST(Distance, WeightsClampsAndEdgeCases) {
  const std::vector<float> zeros(48, 0.0f);
  const auto e = embed(analyze::TrackAnalysis{});
  EXPECT_EQ(distance(e, e), 0.0f);
  // An empty embedding is as far as possible from everything, so it cannot pass for a close match.
  EXPECT_EQ(distance(std::vector<float>{}, e), 1.0f);
  std::vector<float> ones(48, 1.0f);
  EXPECT_EQ(distance(ones, zeros), 1.0f);
  std::vector<float> far(48, 0.0f);
  far[0] = 100.0f;  // weighted mean square far above 1
  EXPECT_EQ(distance(far, zeros), 1.0f);
  // Only component 35 differs (weight 2 of 37.1).
  std::vector<float> tempo(48, 0.0f);
  tempo[35] = 1.0f;
  // 37.1 is the sum of all the weights, so changing any single weight moves this expected value.
  EXPECT_NEAR(distance(tempo, zeros), std::sqrt(2.0f / 37.1f), 1e-6f);
  // NaN counts as 0.
  std::vector<float> broken(48, 0.0f);
  broken[3] = kNaN;
  EXPECT_EQ(distance(broken, zeros), 0.0f);
  EXPECT_EQ(distance(zeros, broken), 0.0f);
  // Ten values: unweighted.
  std::vector<float> short_a(10, 0.0f);
  short_a[0] = 1.0f;
  // With unequal lengths only the shared first ten values are compared: one squared difference of
  // 1 over ten is 0.1.
  EXPECT_NEAR(distance(short_a, zeros), std::sqrt(0.1f), 1e-6f);
}

TEST(SuppressInternalEmbeddingComponents, DropsWhatIsNotEmitted) {
  analyze::TrackAnalysis full;
  full.spectral_bandwidth_mean = full.spectral_rolloff_mean = full.spectral_flatness_mean = 1.0f;
  full.spectral_contrast_mean = std::vector<float>(7, 1.0f);
  full.mfcc_mean = std::vector<float>(13, 1.0f);
  full.chroma_mean = std::vector<float>(12, 1.0f);
  full.chord_sequence = std::vector<std::string>{"C"};
  // An empty list and a zero rate still count as present; the checks below ask whether a field is
  // set, not what it holds.
  full.chord_events = std::vector<analyze::ChordEvent>{};
  full.chord_change_rate = 0.0f;
  full.predominant_chord = "C";
  full.dissonance = full.energy = full.danceability = full.valence = full.key_confidence = 0.5f;
  full.key = "C major";
  full.key_camelot = "8B";
  full.loudness_range_lu = 3.0f;

  analyze::AnalysisConfig config;
  config.features = analyze::FeatureSet{"valence", "mfcc", "loudness"};
  analyze::TrackAnalysis a = full;
  analyze::suppress_internal_embedding_components(a, config);
  // The three key fields survive although key is not in the feature set; the aggression case below
  // shows them dropped.
  EXPECT_TRUE(a.mfcc_mean && a.valence && a.key && a.key_confidence && a.key_camelot && a.loudness_range_lu);
  EXPECT_FALSE(a.spectral_bandwidth_mean || a.spectral_rolloff_mean || a.spectral_flatness_mean ||
               a.spectral_contrast_mean || a.chroma_mean || a.chord_sequence || a.chord_events ||
               a.chord_change_rate || a.predominant_chord || a.dissonance || a.energy || a.danceability);

  config.features = analyze::FeatureSet{"aggression"};
  // The call clears fields in place, so each case must start again from the full analysis.
  a = full;
  analyze::suppress_internal_embedding_components(a, config);
  EXPECT_FALSE(a.key || a.key_confidence || a.key_camelot || a.valence || a.energy || a.mfcc_mean);

  config.features = analyze::FeatureSet{"embedding"};
  a = full;
  analyze::suppress_internal_embedding_components(a, config);
  EXPECT_TRUE(a.key && a.valence && a.chord_sequence && a.mfcc_mean && a.danceability && a.spectral_contrast_mean);
}

}  // namespace
}  // namespace tymbra::similarity
