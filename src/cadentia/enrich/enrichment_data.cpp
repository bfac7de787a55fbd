#include "cadentia/enrich/enrichment_data.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "cadentia/enrich/enrich_store.hpp"

namespace cadentia::enrich {
namespace {

template <class Map>
std::size_t count_present(const Map& entries) {
  return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
    return entry.second.fetched && !entry.second.failed;
  }));
}

}  // namespace

std::expected<std::optional<EnrichmentData>, error::CadentiaError> EnrichmentData::load(
    const std::filesystem::path& library_root) {
  const EnrichStore store = EnrichStore::of_library(library_root);
  struct stat info {};
  if (::stat(store.dir().c_str(), &info) != 0) return std::nullopt;
  EnrichmentData data;
  auto artists = store.load_artists();
  if (!artists) return std::unexpected(std::move(artists.error()));
  auto tracks = store.load_tracks();
  if (!tracks) return std::unexpected(std::move(tracks.error()));
  auto albums = store.load_albums();
  if (!albums) return std::unexpected(std::move(albums.error()));
  data.artists = std::move(*artists);
  data.tracks = std::move(*tracks);
  data.albums = std::move(*albums);
  return std::optional<EnrichmentData>(std::move(data));
}

std::size_t EnrichmentData::artists_present() const { return count_present(artists); }
std::size_t EnrichmentData::tracks_present() const { return count_present(tracks); }

}  // namespace cadentia::enrich
