#include "cadentia/scan/migration.hpp"

#include <algorithm>
#include <cmath>
#include <vector>


#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/cached_freshness.hpp"
#include "cadentia/scan/freshness.hpp"
#include "tymbra/tonal/chords.hpp"
#include "tymbra/vocal_model/vocalness_model.hpp"

namespace cadentia::scan {
namespace {

constexpr std::uint32_t kFirstMigratedSchema = 3;
// The schema this upgrade produces. Records of the current schema (7) only come from analysing the
// audio, since their loudness and rhythm values cannot be derived from older ones: an upgraded
// record stays stale and is analysed again.
constexpr std::uint32_t kUpgradedSchema = 6;
constexpr std::uint32_t kEmbeddingVersion = 2;
constexpr std::size_t kEmbeddingLength = 48;
constexpr const char* kMode = "playlist";
constexpr const char* kCurrentVocalnessId = "tymbra-vocalness-v2";
constexpr const char* kEarlierVocalnessId = "tymbra-vocalness-v1";

bool requested(const std::vector<std::string>& sorted, const char* name) {
  return std::binary_search(sorted.begin(), sorted.end(), std::string(name));
}

// The request and the record's provenance allow an upgrade without the audio.
bool provenance_migrates(const record::AnalysisRecord& record, const std::vector<std::string>& names) {
  const auto& p = record.analysis.provenance;
  const auto& a = record.analysis;
  return !requested(names, "aggression") && aggression_is_fresh(record, false) &&
         p.schema_version >= kFirstMigratedSchema && p.schema_version < kUpgradedSchema && p.mode == kMode &&
         p.requested_features == names && !p.genre_model_id && !a.genre && !a.genre_confidence &&
         (!p.vocalness_model_id || p.vocalness_model_id == kEarlierVocalnessId ||
          p.vocalness_model_id == kCurrentVocalnessId);
}

// The record holds everything the upgrade recomputes from.
bool analysis_migrates(const record::AnalysisRecord& record, const std::vector<std::string>& names) {
  const auto& a = record.analysis;
  const bool members = a.embedding_version == kEmbeddingVersion && a.vocalness && a.instrumentalness &&
                       a.chord_change_rate && a.predominant_chord;
  const bool duration = std::isfinite(a.duration_sec) && a.duration_sec > 0.0f;
  const bool features = requested(names, "chords") && requested(names, "embedding") &&
                        requested(names, "instrumentalness") && requested(names, "vocalness");
  const bool embedding = a.embedding && a.embedding->size() == kEmbeddingLength &&
                         std::all_of(a.embedding->begin(), a.embedding->end(), [](float v) { return std::isfinite(v); });
  return members && duration && features && embedding && a.chord_sequence;
}

bool model_is_current(const tymbra::vocal_model::VocalnessModel& model) {
  return model.network().id == kCurrentVocalnessId && model.network().embedding_version == kEmbeddingVersion;
}

// The index's content hashes, ascending, each once.
std::vector<std::string> indexed_hashes(const cache::IndexEntries& entries) {
  std::vector<std::string> hashes;
  hashes.reserve(entries.size());
  for (const auto& [path, entry] : entries) hashes.push_back(entry.content_hash);
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  return hashes;
}

}  // namespace

bool migrate_cached_record(record::AnalysisRecord& record, std::span<const std::string> features,
                           const tymbra::vocal_model::VocalnessModel& model) {
  if (record_is_fresh_for_features(record, features)) return false;
  const std::vector<std::string> names = normalized_features(features);
  if (!provenance_migrates(record, names) || !model_is_current(model) || !analysis_migrates(record, names))
    return false;
  auto& a = record.analysis;
  // A prediction that fails leaves the record stale, so its audio is analysed again.
  const auto vocal = model.try_predict_vocalness(*a.embedding);
  if (!vocal) return false;
  const auto chords = tymbra::tonal::chord_descriptors(*a.chord_sequence, a.duration_sec);
  a.vocalness = *vocal;
  a.instrumentalness = std::clamp(1.0f - *vocal, 0.0f, 1.0f);
  a.chord_change_rate = chords.change_rate;
  a.predominant_chord = chords.predominant;
  a.provenance.schema_version = kUpgradedSchema;
  a.provenance.vocalness_model_id = kCurrentVocalnessId;
  return true;
}

std::expected<std::size_t, error::CadentiaError> migrate_library_records(
    const cache::Cache& cache, std::span<const std::string> features,
    const tymbra::vocal_model::VocalnessModel& model) {
  auto index = cache.load_index_file();
  if (!index) return std::unexpected(std::move(index.error()));
  std::size_t migrated = 0;
  for (const std::string& hash : indexed_hashes(index->entries)) {
    auto loaded = cache.load_record(hash);
    if (!loaded) {
      if (is_damaged_record_error(loaded.error())) continue;
      return std::unexpected(std::move(loaded.error()));
    }
    if (!*loaded) continue;
    record::AnalysisRecord& record = **loaded;
    // A record of other content under this name is left for the scan to analyse again.
    if (record.source.content_hash != hash) continue;
    if (!migrate_cached_record(record, features, model)) continue;
    if (auto saved = cache.save_record(record); !saved) return std::unexpected(std::move(saved.error()));
    migrated += 1;
  }
  return migrated;
}

}  // namespace cadentia::scan
