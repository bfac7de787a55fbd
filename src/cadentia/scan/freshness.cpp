/*
 * Decides whether a stored analysis record can answer a request for given features without a new
 * analysis. The request is first sorted and stripped of duplicates, then compared with the
 * record's provenance, and the aggression data is checked last by its own rules. A change to a
 * version or model constant used here makes records that carry the old value stale.
 */
#include "cadentia/scan/freshness.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "cadentia/record/analysis_record.hpp"

namespace cadentia::scan {
namespace {

constexpr const char* kFreshMode = "playlist";
constexpr const char* kVocalnessModelId = "tymbra-vocalness-v2";
constexpr const char* kAggressionModelId = "aggression-rank-v3-sr22050";

// An absent value, NaN, an infinity or anything outside 0 to 1 fails; both ends pass.
bool in_unit_range(const std::optional<float>& value) {
  return value && std::isfinite(*value) && *value >= 0.0f && *value <= 1.0f;
}

// The names must be sorted, as normalized_features returns them, or the binary search may miss
// one.
bool contains(const std::vector<std::string>& names, const char* name) {
  return std::binary_search(names.begin(), names.end(), std::string(name));
}

}  // namespace

std::vector<std::string> default_features() {
  return {"bandwidth", "rolloff",        "flatness", "contrast", "mfcc",      "chroma",    "chords",
          "dissonance", "energy",       "danceability", "key",  "valence",   "acousticness", "tempo_curve",
          "time_signature", "tags",     "mood",     "instrumentalness", "loudness", "structure", "beatgrid",
          "silence",    "embedding",    "aggression", "vocalness", "key_candidates"};
}

// For example, {"mfcc", "key", "mfcc"} becomes {"key", "mfcc"}. The erase relies on the sort,
// since std::unique drops only neighbouring duplicates.
std::vector<std::string> normalized_features(std::span<const std::string> features) {
  std::vector<std::string> names(features.begin(), features.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool aggression_is_fresh(const record::AnalysisRecord& record, bool wants_aggression) {
  const auto& a = record.analysis;
  const auto& model = record.analysis.provenance.aggression_model_id;
  if (wants_aggression) {
    if (model != kAggressionModelId) return false;
    // The score alone may be absent in a fresh record; the confidence and the four component
    // values must be present.
    if (a.aggression_score && !in_unit_range(a.aggression_score)) return false;
    return in_unit_range(a.aggression_confidence) && in_unit_range(a.aggression_forcefulness) &&
           in_unit_range(a.aggression_harshness) && in_unit_range(a.aggression_tension) &&
           in_unit_range(a.aggression_rhythm);
  }
  // When aggression was not asked for, a single leftover value or model id makes the record stale.
  return !model && !a.aggression_score && !a.aggression_confidence && !a.aggression_forcefulness &&
         !a.aggression_harshness && !a.aggression_tension && !a.aggression_rhythm;
}

bool record_is_fresh_for_features(const record::AnalysisRecord& record, std::span<const std::string> features) {
  const std::vector<std::string> requested = normalized_features(features);
  const auto& p = record.analysis.provenance;
  const auto& a = record.analysis;
  // The feature lists must be equal, so a record with more features than requested is stale too.
  // The vocalness model is required even if "vocalness" is not requested, while the embedding
  // version counts only if "embedding" is.
  const bool fresh = p.schema_version == kSchemaVersion && p.mode == kFreshMode && p.requested_features &&
                     *p.requested_features == requested && !p.genre_model_id && !a.genre && !a.genre_confidence &&
                     (!contains(requested, "embedding") || a.embedding_version == kEmbeddingVersion) &&
                     p.vocalness_model_id == kVocalnessModelId;
  return fresh && aggression_is_fresh(record, contains(requested, "aggression"));
}

}  // namespace cadentia::scan
