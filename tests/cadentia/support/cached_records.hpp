#pragma once
#include <string>
#include <vector>

#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/freshness.hpp"

namespace cadentia::testing {

// A content hash made of `n` padded with 'a' to 64 hexadecimal digits.
inline std::string hash_of(unsigned n) {
  std::string hash = std::to_string(n);
  return std::string(64 - hash.size(), 'a') + hash;
}

// A record of `hash` that a default scan would keep: current versions and models, the default
// features, an embedding and aggression data, tagged artist "ABBA".
inline record::AnalysisRecord fresh_record(const std::string& hash) {
  record::AnalysisRecord r;
  r.source = {hash, "mp3-audio-v1", "a.mp3", 1, "mp3"};
  auto& p = r.analysis.provenance;
  p = {scan::kSchemaVersion, 22050, 512, "playlist", scan::normalized_features(scan::default_features()), {},
       "tymbra-vocalness-v2", "aggression-rank-v3-sr22050"};
  auto& a = r.analysis;
  a.embedding_version = scan::kEmbeddingVersion;
  a.embedding = std::vector<float>(48, 0.1f);
  a.aggression_confidence = a.aggression_forcefulness = a.aggression_harshness = 0.5f;
  a.aggression_tension = a.aggression_rhythm = 0.5f;
  r.tags.emplace();
  r.tags->artist = "ABBA";
  r.tags->title = "Song " + hash.substr(60);
  return r;
}

}  // namespace cadentia::testing
