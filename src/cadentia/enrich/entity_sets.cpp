#include "cadentia/enrich/entity_sets.hpp"

#include "cadentia/record/analysis_record.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::enrich {
namespace {

std::optional<std::string> trimmed_tag(const std::optional<std::string>& tag) {
  if (!tag) return std::nullopt;
  const std::string_view trimmed = common::text::trim_unicode(*tag);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string artist_key(const std::optional<std::string>& artist_tag) {
  return trimmed_tag(artist_tag).value_or("Unknown Artist");
}

EntitySets entity_sets(std::span<const record::AnalysisRecord> records) {
  EntitySets sets;
  for (const auto& record : records) {
    const std::optional<std::string> no_tag;
    const auto& tags = record.tags;
    std::string artist = artist_key(tags ? tags->artist : no_tag);
    sets.artists.try_emplace(artist, artist);
    if (!tags) continue;
    if (auto title = trimmed_tag(tags->title)) {
      sets.tracks.try_emplace(record.source.content_hash, artist, std::move(*title));
    }
    if (auto album = trimmed_tag(tags->album)) {
      std::string key = artist + "|" + *album;
      sets.albums.try_emplace(std::move(key), artist, std::move(*album));
    }
  }
  return sets;
}

}  // namespace cadentia::enrich
