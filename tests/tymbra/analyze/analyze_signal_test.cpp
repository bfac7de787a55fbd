/*
 * Runs the whole analysis on synthetic audio and checks which members are filled, what the
 * provenance records and which errors come back. Small builders make the signals, requests and
 * models, and each test passes them through analyze_signal and reads the optional members of the
 * result. Input checks come before any analysis, in a fixed order that the tests rely on. Most of
 * the expectations are about presence or broad ranges, since exact values would tie the tests to
 * details of the signal processing; exact values are kept for silence, defaults, counts and
 * messages.
 */
#include "tymbra/analyze/analyze_signal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>

#include "tymbra/analyze/analysis_config.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/fixtures/generated_music.hpp"
#include "tymbra/genre/genre_model.hpp"
#include "tymbra/genre/model_text.hpp"
#include "tymbra/vocal_model/vocalness_model.hpp"

namespace tymbra::analyze {
namespace {

// A few seconds of clicks at 120 BPM over a chord progression: beats, onsets and tonality.
std::vector<float> music(double seconds, std::uint32_t rate) {
  auto clicks = fixtures::click_track(120.0, 4, seconds, rate).samples;
  auto chords = fixtures::chord_progression({{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}}, 1.0, rate);
  // The weights add up to 0.9, so two inputs within [-1, 1] cannot sum past full scale. The index
  // wraps, so a progression shorter than the clicks repeats to the end.
  for (std::size_t i = 0; i < clicks.size(); ++i) clicks[i] = 0.6f * clicks[i] + 0.3f * chords[i % chords.size()];
  return clicks;
}

// Only the feature set is filled; mode and models keep their defaults. Names are passed on
// unchecked, so a test can also ask for an unknown one.
AnalysisConfig request(std::initializer_list<const char*> names) {
  AnalysisConfig config;
  config.features = FeatureSet(names.begin(), names.end());
  return config;
}

// 26 distinct names, the number that the provenance check on requested_features expects. Adding or
// removing one here changes that count.
const std::initializer_list<const char*> kDefaultFeatures = {
    "bandwidth", "rolloff",  "flatness",     "contrast", "mfcc",      "chroma",    "chords",    "dissonance",  "energy",
    "danceability", "key",   "valence",      "acousticness", "tempo_curve", "time_signature", "tags", "mood",
    "instrumentalness", "loudness", "structure", "beatgrid", "silence", "embedding", "aggression", "vocalness",
    "key_candidates"};

// Calling error() on a result that holds a value is undefined, so a success turns into a marker
// text instead. A comparison with an expected message then fails with readable output.
std::string error_of(const std::expected<TrackAnalysis, error::TymbraError>& result) {
  return result ? std::string("<analysed>") : result.error().message();
}

TEST(ValidatedZeroCrossingRate, CountsSignChanges) {
  struct Case { std::vector<float> x; float rate; };
  // The rate is sign changes divided by samples, not by pairs: 1, -1, 1, -1 has 3 changes over 4
  // samples, so 0.75. Zero counts with the negatives, so 0 to 1 is a change (1 / 2) and -1 to 0 is
  // none.
  const Case cases[] = {{{0.3f}, 0.0f}, {{1, -1, 1, -1}, 0.75f}, {{0, 1}, 0.5f}, {{-1, 0}, 0.0f}};
  for (const auto& c : cases) EXPECT_EQ(*validated_zero_crossing_rate(c.x), c.rate);
  std::vector<float> x(20, 0.1f);
  x[17] = INFINITY;
  EXPECT_EQ(validated_zero_crossing_rate(x).error().message(),
            "Audio validation failed: signal sample at index 17 is not finite");
  // Past the first few thousand samples: crossings across every block boundary, and the first of
  // two samples that are not finite named.
  std::vector<float> long_signal(9001);
  // Every neighbouring pair changes sign, giving 9000 changes in 9001 samples. A change lost or
  // counted twice where two blocks meet would shift the rate.
  for (std::size_t i = 0; i < long_signal.size(); ++i) long_signal[i] = i % 2 == 0 ? 0.5f : -0.5f;
  EXPECT_EQ(*validated_zero_crossing_rate(long_signal), 9000.0f / 9001.0f);
  long_signal[8191] = -INFINITY;
  long_signal[8500] = std::nanf("");
  EXPECT_EQ(validated_zero_crossing_rate(long_signal).error().message(),
            "Audio validation failed: signal sample at index 8191 is not finite");
}

TEST(AnalyzeSignal, ChecksInOrder) {
  const std::vector<float> one = {0.5f};
  // Each call breaks several rules at once, so the message shows which check runs first: feature
  // names, then sample rate, then an empty signal. Here the rate of 0 is also wrong, but the
  // unknown name has to win. rfind with position 0 tests for a prefix.
  AnalysisConfig unknown = request({"bpm", "Tempo"});
  EXPECT_EQ(error_of(analyze_signal(one, 0, unknown)).rfind("Invalid parameter `features`: unknown feature(s): Tempo;", 0), 0u);
  EXPECT_EQ(error_of(analyze_signal({}, 0, AnalysisConfig{})),
            "Invalid parameter `sr`: sample rate must be greater than zero");
  EXPECT_EQ(error_of(analyze_signal({}, 22050, AnalysisConfig{})),
            "Audio validation failed: signal must contain at least one sample");
  std::vector<float> nan_at_17(1000, 0.1f);
  nan_at_17[17] = std::nanf("");
  // The index in the message counts the caller's samples, so it must be 17 at both rates and not a
  // position in some converted signal.
  for (std::uint32_t rate : {22050u, 44100u}) {
    SCOPED_TRACE(rate);
    EXPECT_EQ(error_of(analyze_signal(nan_at_17, rate, request({"aggression"}))),
              "Audio validation failed: signal sample at index 17 is not finite");
  }
}

TEST(AnalyzeSignal, EveryModeGivesItsMembers) {
  const auto x = music(6.0, 22050);
  auto compact = analyze_signal(x, 22050, AnalysisConfig{});
  ASSERT_TRUE(compact.has_value()) << compact.error().message();
  // The condition is true if even one of these members is set, so a single stray value fails the
  // check.
  EXPECT_FALSE(compact->spectral_bandwidth_mean || compact->mfcc_mean || compact->energy || compact->key ||
               compact->tempo_curve || compact->loudness_curve);
  EXPECT_GT(compact->bpm, 0.0f);
  EXPECT_FALSE(compact->beats.empty());
  EXPECT_EQ(compact->provenance.mode, AnalysisMode::kCompact);
  // Without a request the provenance holds no list at all, which differs from an empty list.
  EXPECT_FALSE(compact->provenance.requested_features.has_value());

  AnalysisConfig playlist;
  playlist.mode = AnalysisMode::kPlaylist;
  auto p = analyze_signal(x, 22050, playlist);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_TRUE(p->spectral_contrast_mean && p->spectral_contrast_mean->size() == 7);
  EXPECT_TRUE(p->mfcc_mean && p->mfcc_mean->size() == 13);
  EXPECT_TRUE(p->chroma_mean && p->energy && p->danceability && p->key && p->valence && p->acousticness);
  EXPECT_TRUE(p->chord_sequence && p->dissonance);
  // These stay empty in playlist mode; of them, tempo_curve and time_signature appear in the full
  // run below.
  EXPECT_FALSE(p->tempo_curve || p->time_signature || p->embedding || p->aggression_confidence || p->mood_happy);

  AnalysisConfig full;
  full.mode = AnalysisMode::kFull;
  auto f = analyze_signal(x, 22050, full);
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_TRUE(f->tempo_curve && f->tempo_variability && f->time_signature && f->time_signature_confidence);
  EXPECT_EQ(f->provenance.mode, AnalysisMode::kFull);
}

TEST(AnalyzeSignal, DefaultFeatureListFillsEveryRequestedMember) {
  const auto x = music(6.0, 44100);
  auto a = analyze_signal(x, 44100, request(kDefaultFeatures));
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_TRUE(a->loudness_curve && a->true_peak_db && a->replaygain_db && a->loudness_range_lu);
  EXPECT_TRUE(a->tempo_curve && a->key && a->key_camelot && a->chord_events && a->mood_sad);
  EXPECT_TRUE(a->energy_curve && a->segments && a->energy_level && a->downbeats && a->grid_stability);
  EXPECT_TRUE(a->leading_silence_sec && a->trailing_silence_sec && a->vocalness && a->instrumentalness);
  ASSERT_TRUE(a->key_candidates.has_value());
  EXPECT_EQ(a->key_candidates->size(), 3u);
  ASSERT_TRUE(a->embedding.has_value());
  EXPECT_EQ(a->embedding->size(), 48u);
  EXPECT_EQ(a->embedding_version, 2u);
  EXPECT_TRUE(a->aggression_confidence && a->aggression_rhythm);
  // The provenance keeps the rate the caller passed in, although the aggression model id names
  // 22050.
  EXPECT_EQ(a->provenance.sample_rate, 44100u);
  EXPECT_EQ(a->provenance.aggression_model_id, "aggression-rank-v3-sr22050");
  ASSERT_TRUE(a->provenance.requested_features.has_value());
  EXPECT_EQ(a->provenance.requested_features->size(), 26u);
  // tags was requested and still has no value in this run, which sets no model. A request does not
  // promise a result, so readers of the member must test it.
  EXPECT_FALSE(a->tags.has_value());
}

TEST(AnalyzeSignal, AggressionOnlyRequestAtBothRates) {
  const auto x44 = music(4.0, 44100);
  auto a = analyze_signal(x44, 44100, request({"aggression"}));
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_TRUE(a->aggression_confidence && a->aggression_forcefulness && a->aggression_harshness &&
              a->aggression_tension && a->aggression_rhythm);
  // The inputs of aggression, such as energy and dissonance, are computed for it but must not show
  // up as results nobody asked for.
  EXPECT_FALSE(a->spectral_bandwidth_mean || a->mfcc_mean || a->chroma_mean || a->energy || a->danceability ||
               a->dissonance || a->key || a->valence || a->embedding || a->chord_sequence);
  EXPECT_EQ(a->provenance.sample_rate, 44100u);
  EXPECT_EQ(a->provenance.aggression_model_id, "aggression-rank-v3-sr22050");
  EXPECT_EQ(a->provenance.requested_features, std::vector<std::string>{"aggression"});

  const auto x22 = music(4.0, 22050);
  // The capital letter checks that a request ignores case through the whole analysis, not just in
  // the name lookup.
  auto b = analyze_signal(x22, 22050, request({"Aggression"}));
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_TRUE(b->aggression_confidence && b->aggression_rhythm);
  EXPECT_FALSE(b->energy || b->mfcc_mean || b->dissonance);
  EXPECT_EQ(b->provenance.sample_rate, 22050u);
  EXPECT_EQ(b->provenance.aggression_model_id, "aggression-rank-v3-sr22050");
}

TEST(AnalyzeSignal, ShortSignalHasOneFrameAndDefaultTempo) {
  // About 300 samples, less than one hop of 512, so there is no second frame to measure a beat
  // against. The tempo falls back to 120 with no beats, and the time signature stays empty even in
  // full mode.
  const auto x = fixtures::sine(440.0, 300.0 / 22050, 22050);
  AnalysisConfig full;
  full.mode = AnalysisMode::kFull;
  auto a = analyze_signal(x, 22050, full);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(a->bpm, 120.0f);
  EXPECT_TRUE(a->beats.empty());
  EXPECT_FALSE(a->time_signature.has_value());
  EXPECT_EQ(a->onset_density, 0.0f);
}

TEST(AnalyzeSignal, SilenceInAnExtendedRun) {
  // 44100 samples at a hop of 512 give 1 + 86 = 87 frames, the count used for the silence offsets
  // below.
  const std::vector<float> x(22050 * 2, 0.0f);
  auto a = analyze_signal(x, 22050, request({"energy", "instrumentalness", "silence"}));
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(a->rms_mean, 0.0f);
  EXPECT_EQ(a->rms_max, 0.0f);
  EXPECT_EQ(a->dynamic_range_db, 0.0f);
  EXPECT_EQ(a->spectral_centroid_mean, 0.0f);
  EXPECT_EQ(a->bpm_confidence, 0.0f);
  EXPECT_EQ(*a->energy, 0.0f);  // silence is no music, whatever the energy formula gives
  EXPECT_EQ(a->instrumentalness, 1.0f);
  // Both offsets are the whole length of the 87 frames.
  EXPECT_FLOAT_EQ(*a->leading_silence_sec, 87.0f * 512.0f / 22050.0f);
  // In a silent track the leading and the trailing silence each cover everything, so their sum is
  // twice the length and must not be subtracted from it.
  EXPECT_EQ(a->leading_silence_sec, a->trailing_silence_sec);
}

// A piece with a clear 90 BPM beat is read at its tempo with confidence; sustained chords
// without any pulse give a tempo no one should trust.
TEST(AnalyzeSignal, TempoConfidenceFollowsThePulse) {
  // This local hides the music function for the rest of the test. Zero drift keeps the tempo
  // constant, so 90 BPM holds for the whole piece.
  const auto music = fixtures::generated_music({.seconds = 40.0, .rate = 22050, .bpm = 90.0, .drift = 0.0});
  std::vector<float> mono(music.left.size());
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (music.left[i] + music.right[i]);
  const auto piece = analyze_signal(mono, 22050, request({"energy"}));
  ASSERT_TRUE(piece.has_value()) << piece.error().message();
  EXPECT_NEAR(piece->bpm, 90.0f, 2.0f);
  // The two bounds, above 0.6 here and below 0.3 for the texture, leave a gap, so a confidence
  // that hardly tells pulse from no pulse fails at least one of them.
  EXPECT_GT(piece->bpm_confidence, 0.6f);
  auto pads = fixtures::chord_progression({{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}}, 2.7, 22050);
  // Fixes the length at 30 seconds, cutting a longer progression or filling a shorter one with
  // zeros.
  pads.resize(30 * 22050);
  const auto texture = analyze_signal(pads, 22050, request({"energy"}));
  ASSERT_TRUE(texture.has_value()) << texture.error().message();
  EXPECT_LT(texture->bpm_confidence, 0.3f);
}

// Hiss far below any music's loudness is not analysed as music; a track that is silent for its
// first half is.
TEST(AnalyzeSignal, NearSilenceHasNoEnergyTempoKeyOrMetre) {
  const auto full = request({"energy", "structure", "key", "key_candidates", "time_signature"});
  // A level of 0.00003 is about 90 dB below full scale (20 * log10 of it is -90.5), in keeping
  // with the bound of -80 LUFS. It is not digital zero, so a test for all-zero samples alone would
  // let it through.
  const auto hiss = analyze_signal(fixtures::white_noise(20.0, 22050, 3, 0.00003f), 22050, full);
  ASSERT_TRUE(hiss.has_value()) << hiss.error().message();
  EXPECT_LT(hiss->loudness_lufs, -80.0f);
  // Near silence is reported in two ways: energy, energy_level and the tempo confidence hold their
  // lowest values, while key and metre have no value at all. Callers must handle both.
  EXPECT_EQ(hiss->energy, 0.0f);
  EXPECT_EQ(hiss->energy_level, 1);
  EXPECT_EQ(hiss->bpm_confidence, 0.0f);
  EXPECT_FALSE(hiss->key || hiss->key_confidence || hiss->key_camelot || hiss->key_candidates);
  EXPECT_FALSE(hiss->time_signature || hiss->time_signature_confidence);

  auto half = fixtures::silence(20.0, 22050);
  const auto tune = music(20.0, 22050);
  // The music follows 20 seconds of zeros, so a decision based on the opening alone would wrongly
  // treat this track as silent.
  std::copy(tune.begin(), tune.end(), std::back_inserter(half));
  const auto late = analyze_signal(half, 22050, full);
  ASSERT_TRUE(late.has_value()) << late.error().message();
  EXPECT_GT(late->energy.value(), 0.1f);
  EXPECT_GT(late->bpm_confidence, 0.5f);
  EXPECT_TRUE(late->key && late->key_candidates && late->time_signature);
}

TEST(AnalyzeSignal, TempoRangeErrorFailsTheAnalysis) {
  AnalysisConfig config;
  // Only the lower limit is changed. A refused range fails the whole analysis and does not fall
  // back to the default tempo, as a signal too short for a beat does.
  config.bpm_min = 90.0f;
  auto a = analyze_signal(music(3.0, 22050), 22050, config);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message().rfind("Invalid parameter `bpm_range`", 0), 0u);
}

std::shared_ptr<const genre::GenreModel> genre_model(std::uint32_t embedding_version) {
  auto model = genre::build_model(genre::testing::model_text(R"(["rock","jazz"])", R"("genre-1")"));
  // Set after the model is built, so a version that does not fit is met by analyze_signal and not
  // by build_model.
  model->embedding_version = embedding_version;
  return std::make_shared<const genre::GenreModel>(std::move(*model));
}

std::shared_ptr<const vocal_model::VocalnessModel> vocalness_model(std::uint32_t embedding_version) {
  std::string text = genre::testing::model_text(R"(["instrumental","vocal"])", R"("voc-1")");
  // 21 is the length of the searched text, including its quotes and the digit, and has to change
  // with it. If the model text no longer contains it, find returns npos and replace throws
  // std::out_of_range.
  text.replace(text.find("\"embedding_version\":2"), 21, fmt::format("\"embedding_version\":{}", embedding_version));
  return std::make_shared<const vocal_model::VocalnessModel>(*vocal_model::VocalnessModel::from_json(text));
}

TEST(AnalyzeSignal, ModelsPredictFromTheEmbedding) {
  AnalysisConfig config;
  config.genre_model = genre_model(2);
  config.vocalness_model = vocalness_model(2);
  auto a = analyze_signal(music(4.0, 22050), 22050, config);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  // Either label will do, since the test is about a prediction being made and not about which
  // class wins.
  EXPECT_TRUE(a->genre == "rock" || a->genre == "jazz");
  EXPECT_TRUE(a->vocalness && a->instrumentalness);
  // With a vocalness model set, the two values are complements: a vocalness of 0.3 gives an
  // instrumentalness of 0.7.
  EXPECT_FLOAT_EQ(*a->instrumentalness, 1.0f - *a->vocalness);
  EXPECT_EQ(a->provenance.genre_model_id, "genre-1");
  EXPECT_EQ(a->provenance.vocalness_model_id, "voc-1");
  // Inputs wanted only by the models are not reported, and neither is the embedding.
  EXPECT_FALSE(a->embedding || a->embedding_version || a->key || a->energy || a->mfcc_mean);
}

TEST(AnalyzeSignal, RefusesModelsOfAnotherEmbeddingVersion) {
  const std::vector<float> x = {0.1f, 0.2f};
  AnalysisConfig config;
  // Both models have the wrong version, and the genre model is the one reported. Clearing it below
  // is what brings the vocalness check into view, so the order of the two steps matters.
  config.genre_model = genre_model(1);
  config.vocalness_model = vocalness_model(3);
  EXPECT_EQ(error_of(analyze_signal(x, 22050, config)),
            "Genre model error: genre model embedding_version 1 does not match this build's embedding version 2; "
            "re-export the model against the current embedding");
  config.genre_model = nullptr;
  // The vocalness mismatch has the same "Genre model error" prefix; only the words after it tell
  // the two models apart.
  EXPECT_EQ(error_of(analyze_signal(x, 22050, config)),
            "Genre model error: vocalness model embedding_version 3 does not match this build's embedding version 2; "
            "re-export the model against the current embedding");
}

}  // namespace
}  // namespace tymbra::analyze
