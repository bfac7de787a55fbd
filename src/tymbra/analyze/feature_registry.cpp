/*
 * Holds the constant table of requestable features and looks rows up by name without regard to
 * ASCII case. The rows' input lists are spans over the arrays below, which have static storage, so
 * a row or a pointer to it stays valid for the whole run. Lookup walks the table from the top,
 * comparing names byte by byte after folding A-Z.
 */
#include "tymbra/analyze/feature_registry.hpp"

#include <algorithm>

namespace tymbra::analyze {
namespace {

using Names = std::string_view;

// The lists hold result member names, not registry names: "chroma_mean" has no row, though some,
// such as "key", are both.
constexpr Names kOnsetDensityInputs[] = {"onset_frames", "duration_sec"};
constexpr Names kEnergyInputs[] = {"rms_mean", "spectral_centroid_mean", "onset_density", "spectral_bandwidth_mean"};
constexpr Names kDanceabilityInputs[] = {"bpm", "beats", "onset_density"};
constexpr Names kChromaInputs[] = {"chroma_mean"};
constexpr Names kValenceInputs[] = {"chroma_mean", "bpm", "spectral_centroid_mean"};
constexpr Names kAcousticnessInputs[] = {"spectral_flatness_mean", "spectral_rolloff_mean", "spectral_centroid_mean",
                                         "onset_density"};
constexpr Names kTempoCurveInputs[] = {"beats"};
// Draws on values that are themselves derived (danceability, key, energy, valence), hence the one
// row of tier 3.
constexpr Names kEmbeddingInputs[] = {
    "mfcc_mean", "chroma_mean", "spectral_contrast_mean", "spectral_centroid_mean", "spectral_bandwidth_mean",
    "spectral_rolloff_mean", "spectral_flatness_mean", "bpm", "onset_density", "danceability", "beats",
    "loudness_lufs", "dynamic_range_db", "dissonance", "chord_change_rate", "key", "energy", "valence"};
constexpr Names kVocalInputs[] = {"spectral_contrast_mean", "spectral_flatness_mean", "rms_mean"};
constexpr Names kMoodInputs[] = {"chroma_mean", "bpm", "rms_mean", "spectral_centroid_mean", "onset_density",
                                 "spectral_bandwidth_mean", "beats", "dissonance", "dynamic_range_db"};

constexpr bool kNo = false;
constexpr bool kYes = true;

// Independent of the locale; bytes outside A-Z, including those of UTF-8 sequences, pass through
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Fields are set by position, the three flags being extended, explicit_only and full_only. Rows
// with inputs have tier 2 or 3, those without 0 or 1. Tier alone does not order dependencies:
// energy reads onset_density, also tier 2, whose row comes earlier. A row added without raising
// kFeatureCount fails to compile, but one removed without lowering it leaves an empty-named row
// that an empty name would match.
const std::array<FeatureSpec, kFeatureCount> FEATURE_REGISTRY = {{
    {"bpm", {}, 1, kNo, kNo, kNo},
    {"beats", {}, 1, kNo, kNo, kNo},
    {"onsets", {}, 1, kNo, kNo, kNo},
    {"rms", {}, 1, kNo, kNo, kNo},
    {"dynamic_range", {}, 1, kNo, kNo, kNo},
    {"centroid", {}, 1, kNo, kNo, kNo},
    {"zcr", {}, 0, kNo, kNo, kNo},
    {"onset_density", kOnsetDensityInputs, 2, kNo, kNo, kNo},
    {"bandwidth", {}, 1, kYes, kNo, kNo},
    {"rolloff", {}, 1, kYes, kNo, kNo},
    {"flatness", {}, 1, kYes, kNo, kNo},
    {"contrast", {}, 1, kYes, kNo, kNo},
    {"mfcc", {}, 1, kYes, kNo, kNo},
    {"chroma", {}, 1, kYes, kNo, kNo},
    {"chords", {}, 1, kYes, kNo, kNo},
    {"dissonance", {}, 1, kYes, kNo, kNo},
    {"energy", kEnergyInputs, 2, kYes, kNo, kNo},
    {"danceability", kDanceabilityInputs, 2, kYes, kNo, kNo},
    {"key", kChromaInputs, 2, kYes, kNo, kNo},
    {"valence", kValenceInputs, 2, kYes, kNo, kNo},
    {"acousticness", kAcousticnessInputs, 2, kYes, kNo, kNo},
    {"tempo_curve", kTempoCurveInputs, 2, kYes, kNo, kYes},
    {"time_signature", {}, 1, kYes, kNo, kYes},
    {"beatgrid", {}, 1, kNo, kYes, kNo},
    {"structure", {}, 1, kYes, kYes, kNo},
    {"embedding", kEmbeddingInputs, 3, kYes, kYes, kNo},
    {"aggression", {}, 0, kYes, kYes, kNo},
    {"fingerprint", {}, 0, kNo, kYes, kNo},
    {"loudness", {}, 0, kNo, kYes, kNo},
    {"silence", {}, 1, kNo, kYes, kNo},
    {"key_candidates", kChromaInputs, 2, kYes, kYes, kNo},
    {"vocalness", kVocalInputs, 2, kYes, kYes, kNo},
    {"mood", kMoodInputs, 2, kYes, kYes, kNo},
    {"instrumentalness", kVocalInputs, 2, kYes, kYes, kNo},
    {"tags", {}, 0, kNo, kYes, kNo},
}};

// The size test must come first, since std::equal takes no end for `b` and would read past a
// shorter one.
bool feature_name_equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// "BPM" finds the first row, while "beat" finds none, as prefixes do not match.
const FeatureSpec* find_feature(std::string_view name) {
  for (const auto& row : FEATURE_REGISTRY) {
    if (feature_name_equals(row.name, name)) return &row;
  }
  return nullptr;
}

}  // namespace tymbra::analyze
