#pragma once
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace cadentia::record {
struct AnalysisRecord;
}

namespace cadentia::enrich {

// The entities of one enrichment run, each map in byte order of its keys.
struct EntitySets {
  std::map<std::string, std::string> artists;                       // artist key to artist name
  std::map<std::string, std::pair<std::string, std::string>> tracks;  // content hash to (artist key, title)
  std::map<std::string, std::pair<std::string, std::string>> albums;  // "artist|album" to (artist key, album)
};

// The artist tag trimmed of Unicode white space, or "Unknown Artist" when absent or blank;
// letter case and inner spacing kept.
std::string artist_key(const std::optional<std::string>& artist_tag);

// The entities of `records`, visited in order; the first record to produce a key decides its
// value. Every record gives an artist; a usable title gives a track, a usable album an album.
EntitySets entity_sets(std::span<const record::AnalysisRecord> records);

}  // namespace cadentia::enrich
