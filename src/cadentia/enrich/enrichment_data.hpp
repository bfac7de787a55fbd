#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>

#include "cadentia/enrich/entries.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::enrich {

// A library's whole Last.fm cache in memory, as the graph builder and the status commands use it.
struct EnrichmentData {
  ArtistMap artists;
  TrackMap tracks;
  AlbumMap albums;

  // Nothing when the library has no .cadentia/lastfm folder; otherwise the three cache files
  // (an absent file is an empty map). The first file that fails to load ends it with its error.
  [[nodiscard]] static std::expected<std::optional<EnrichmentData>, error::CadentiaError> load(
      const std::filesystem::path& library_root);

  // Entries holding Last.fm data: fetched and not failed.
  std::size_t artists_present() const;
  std::size_t tracks_present() const;
};

}  // namespace cadentia::enrich
