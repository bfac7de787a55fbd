/*
 * Pins down how a mode, an optional feature request and the optional models together decide what
 * an analysis computes and reports. The name list below is the reference for both the registry
 * order and the error text, and make_config builds the configurations that the gating tests pass
 * to emits, wants and needs_extended. An absent request and an empty one are different inputs
 * throughout: the first leaves the choice to the mode, the second asks for nothing. Names from a
 * caller are checked by validate_features and give an error, while an unregistered name used
 * inside the code stops the process.
 */
#include "tymbra/analyze/analysis_config.hpp"

#include <string>

#include <gtest/gtest.h>

#include "tymbra/analyze/feature_registry.hpp"

namespace tymbra::analyze {
namespace {

// Must match the registry name for name and in order, with ", " between names. The validation
// error ends with the same list, so a new or moved feature changes this text, the indexes 16 and
// 25 used below, and perhaps the mode counts.
constexpr const char* kAllNames =
    "bpm, beats, onsets, rms, dynamic_range, centroid, zcr, onset_density, bandwidth, rolloff, flatness, "
    "contrast, mfcc, chroma, chords, dissonance, energy, danceability, key, valence, acousticness, tempo_curve, "
    "time_signature, beatgrid, structure, embedding, aggression, fingerprint, loudness, silence, "
    "key_candidates, vocalness, mood, instrumentalness, tags";

enum class Model { kNone, kGenre, kVocalness };

// A present model handle that is never dereferenced: the gating only asks whether a model is set.
template <class Model>
std::shared_ptr<const Model> placeholder_model() {
  static const int anchor = 0;
  auto owner = std::make_shared<int>(0);
  // The aliasing constructor shares ownership of the int but points at anchor, so the last handle
  // deletes the int and never a model. The real owner also gives use_count a true count, which the
  // copy test relies on.
  return std::shared_ptr<const Model>(owner, reinterpret_cast<const Model*>(&anchor));
}

// Sets at most one model. Passing std::nullopt means no request, while FeatureSet{} is a request
// for nothing.
AnalysisConfig make_config(AnalysisMode mode, std::optional<FeatureSet> features, Model model = Model::kNone) {
  AnalysisConfig config;
  config.mode = mode;
  config.features = std::move(features);
  if (model == Model::kGenre) config.genre_model = placeholder_model<genre::GenreModel>();
  if (model == Model::kVocalness) config.vocalness_model = placeholder_model<vocal_model::VocalnessModel>();
  return config;
}

TEST(FeatureRegistry, HoldsTheCanonicalNamesInOrder) {
  std::string joined;
  for (const auto& row : FEATURE_REGISTRY) joined += (joined.empty() ? "" : ", ") + std::string(row.name);
  EXPECT_EQ(joined, kAllNames);
  // Lookup ignores ASCII case and returns the address of the row in the table itself, not a copy.
  // It does not trim, so the trailing space in the next check makes the name unknown.
  EXPECT_EQ(find_feature("ENERGY"), &FEATURE_REGISTRY[16]);
  EXPECT_EQ(find_feature("Energy "), nullptr);
  EXPECT_EQ(find_feature("\xc3\x89nergy"), nullptr);  // non-ASCII bytes must match exactly
  EXPECT_EQ(FEATURE_REGISTRY[25].inputs.size(), 18u);
}

TEST(ValidateFeatures, ListsUnknownNamesInByteOrder) {
  EXPECT_TRUE(validate_features(std::nullopt).has_value());
  EXPECT_TRUE(validate_features(FeatureSet{}).has_value());
  EXPECT_TRUE(validate_features(FeatureSet{"KEY", "Energy", "energy"}).has_value());
  struct Case {
    FeatureSet request;
    std::string unknown;
  };
  // Byte order puts capitals before small letters: "Tempo" comes before "aggro" because T is 0x54
  // and a is 0x61. The valid "bpm" in the first case must not be listed.
  const Case cases[] = {
      {{"bpm", "Tempo", "Moods"}, "Moods, Tempo"},
      {{"Tempo", "aggro"}, "Tempo, aggro"},
      {{"keys"}, "keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unknown);
    const auto result = validate_features(c.request);
    ASSERT_FALSE(result.has_value());
    const auto* invalid = std::get_if<error::InvalidParameter>(&result.error().kind());
    // The assertion ends the test on another error kind, before the null pointer would be read.
    ASSERT_NE(invalid, nullptr);
    EXPECT_STREQ(invalid->param, "features");
    EXPECT_EQ(invalid->reason, "unknown feature(s): " + c.unknown + "; valid features: " + kAllNames);
  }
}

TEST(AnalysisConfig, GatingMatrix) {
  using M = AnalysisMode;
  struct Case {
    const char* name;
    AnalysisConfig config;
    const char* feature;
    // emits says the feature is reported and wants says it is computed, so a feature that only
    // feeds a model or aggression has wants without emits. extended belongs to the whole
    // configuration, not to the feature of the row.
    bool emits, wants, extended;
  };
  const std::optional<FeatureSet> none;
  // Rows come in contrasting pairs. A request for embedding also emits mfcc and danceability but
  // not bpm, while a request for aggression wants energy and dissonance without emitting them.
  // Full mode leaves out beatgrid and embedding, which have to be asked for, and a request for
  // beatgrid or tags alone does not need the extended run.
  const Case cases[] = {
      // mode rule without a request
      {"compact bpm", make_config(M::kCompact, none), "bpm", false, false, false},
      {"compact genre valence", make_config(M::kCompact, none, Model::kGenre), "valence", false, true, true},
      {"compact genre acousticness", make_config(M::kCompact, none, Model::kGenre), "acousticness", false, false, true},
      {"compact vocal chords", make_config(M::kCompact, none, Model::kVocalness), "chords", false, true, true},
      {"playlist acousticness", make_config(M::kPlaylist, none), "acousticness", true, true, true},
      {"playlist tempo_curve", make_config(M::kPlaylist, none), "tempo_curve", false, false, true},
      {"playlist beatgrid", make_config(M::kPlaylist, none), "beatgrid", false, false, true},
      {"playlist tags", make_config(M::kPlaylist, none), "tags", false, false, true},
      {"full tempo_curve", make_config(M::kFull, none), "tempo_curve", true, true, true},
      {"full time_signature", make_config(M::kFull, none), "time_signature", true, true, true},
      {"full beatgrid", make_config(M::kFull, none), "beatgrid", false, false, true},
      {"full embedding", make_config(M::kFull, none), "embedding", false, false, true},
      // explicit request: the mode no longer matters
      {"empty request", make_config(M::kFull, FeatureSet{}), "bpm", false, false, false},
      {"KEY", make_config(M::kCompact, FeatureSet{"KEY"}), "key", true, true, true},
      {"beatgrid only", make_config(M::kFull, FeatureSet{"beatgrid"}), "beatgrid", true, true, false},
      {"beatgrid only, key", make_config(M::kFull, FeatureSet{"beatgrid"}), "key", false, false, false},
      {"tempo_curve in compact", make_config(M::kCompact, FeatureSet{"tempo_curve"}), "tempo_curve", true, true,
       true},
      {"unknown names ignored", make_config(M::kFull, FeatureSet{"tags", "nonsense"}), "tags", true, true, false},
      {"embedding mfcc", make_config(M::kCompact, FeatureSet{"embedding"}), "mfcc", true, true, true},
      {"embedding danceability", make_config(M::kCompact, FeatureSet{"Embedding"}), "danceability", true, true,
       true},
      {"embedding bpm", make_config(M::kCompact, FeatureSet{"embedding"}), "bpm", false, false, true},
      {"embedding loudness", make_config(M::kCompact, FeatureSet{"embedding"}), "loudness", false, false, true},
      {"embedding mood", make_config(M::kCompact, FeatureSet{"embedding"}), "mood", false, false, true},
      // aggression
      {"aggression energy", make_config(M::kFull, FeatureSet{"Aggression"}), "energy", false, true, true},
      {"aggression dissonance", make_config(M::kFull, FeatureSet{"Aggression"}), "dissonance", false, true, true},
      {"aggression danceability", make_config(M::kFull, FeatureSet{"Aggression"}), "danceability", false, true,
       true},
      {"aggression key", make_config(M::kFull, FeatureSet{"Aggression"}), "key", false, false, true},
      {"aggression itself", make_config(M::kCompact, FeatureSet{"aggression"}), "aggression", true, true, true},
      // models with a request
      {"genre + loudness: key", make_config(M::kFull, FeatureSet{"loudness"}, Model::kGenre), "key", false, true,
       true},
      {"vocal + loudness: mfcc", make_config(M::kFull, FeatureSet{"loudness"}, Model::kVocalness), "mfcc", false,
       false, true},
      {"vocal + loudness: loudness", make_config(M::kFull, FeatureSet{"loudness"}, Model::kVocalness), "loudness",
       true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(emits(c.config, c.feature), c.emits);
    EXPECT_EQ(wants(c.config, c.feature), c.wants);
    EXPECT_EQ(needs_extended(c.config), c.extended);
  }
}

TEST(AnalysisConfig, ModeSummaryCounts) {
  // Compact emits none of the registered features, yet an analysis in that mode still fills basic
  // members such as bpm, so 0 does not mean an empty result. tempo_curve is one of those that full
  // emits and playlist does not.
  const std::pair<AnalysisMode, int> expected[] = {
      {AnalysisMode::kCompact, 0}, {AnalysisMode::kPlaylist, 21}, {AnalysisMode::kFull, 23}};
  for (const auto& [mode, count] : expected) {
    SCOPED_TRACE(mode_name(mode));
    const AnalysisConfig config = make_config(mode, std::nullopt);
    int emitted = 0;
    for (const auto& row : FEATURE_REGISTRY) emitted += emits(config, row.name) ? 1 : 0;
    EXPECT_EQ(emitted, count);
  }
}

TEST(AnalysisConfig, NeedsAggressionIgnoresCaseOnly) {
  EXPECT_FALSE(needs_aggression(std::nullopt));
  EXPECT_FALSE(needs_aggression(FeatureSet{}));
  EXPECT_TRUE(needs_aggression(FeatureSet{"bpm", "AGGRESSION"}));
  // The whole name has to match; a longer word that starts with it does not count.
  EXPECT_FALSE(needs_aggression(FeatureSet{"aggressions", "aggro"}));
}

TEST(AnalysisConfig, RequestedFeatureNamesAreCanonical) {
  EXPECT_FALSE(requested_feature_names(make_config(AnalysisMode::kFull, std::nullopt)).has_value());
  const auto empty = requested_feature_names(make_config(AnalysisMode::kFull, FeatureSet{}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  const auto names =
      requested_feature_names(make_config(AnalysisMode::kFull, FeatureSet{"Energy", "energy", "KEY", "zz", "bpm"}));
  // Names come back in lower case, "Energy" and "energy" merge into one entry, and the unknown
  // "zz" is dropped without an error.
  EXPECT_EQ(names, (std::vector<std::string>{"bpm", "energy", "key"}));
}

TEST(AnalysisConfig, CopiesShareModelsAndOwnTheirRequest) {
  const AnalysisConfig original = make_config(AnalysisMode::kFull, FeatureSet{"bpm"}, Model::kGenre);
  AnalysisConfig copy = original;
  // The request is held by value, so this insert must not reach the original, whose size is
  // checked below.
  copy.features->insert("key");
  EXPECT_EQ(copy.genre_model.get(), original.genre_model.get());
  // Two handles, one in each configuration: copying shares the model and does not clone it.
  EXPECT_EQ(original.genre_model.use_count(), 2);
  EXPECT_EQ(original.features->size(), 1u);
}

TEST(AnalysisConfigDeathTest, UnregisteredInternalNameStops) {
  const AnalysisConfig config = make_config(AnalysisMode::kFull, std::nullopt);
  // The statement runs in a child process, so its abort does not end the test run. The cast to
  // void discards the result on purpose.
  EXPECT_DEATH((void)emits(config, "tempo"), "internal feature name must be registered");
  EXPECT_DEATH((void)wants(config, "keys"), "internal feature name must be registered");
}

}  // namespace
}  // namespace tymbra::analyze
