#pragma once
#include <expected>
#include <filesystem>

#include "cadentia/enrich/entries.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::enrich {

// The Last.fm cache files of one library: artists.json, tracks.json and albums.json in its
// <library_root>/.cadentia/lastfm folder. Holds only the folder; every operation reads or
// writes one whole file, and a save replaces its file atomically.
class EnrichStore {
 public:
  explicit EnrichStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // The store of `library_root`'s cache folder.
  static EnrichStore of_library(const std::filesystem::path& library_root);

  const std::filesystem::path& dir() const { return dir_; }

  // The kind's entries; an empty map when the file or the folder is absent. Io when the file
  // cannot be read or is not UTF-8; Enrich "parse <path>: <detail>" when it is not a cache file.
  [[nodiscard]] std::expected<ArtistMap, error::CadentiaError> load_artists() const;
  [[nodiscard]] std::expected<TrackMap, error::CadentiaError> load_tracks() const;
  [[nodiscard]] std::expected<AlbumMap, error::CadentiaError> load_albums() const;

  // Writes the whole map as the kind's file, creating the folder first. Io or Enrich errors of
  // creating the folder or replacing the file; the previous file is kept then.
  [[nodiscard]] std::expected<void, error::CadentiaError> save_artists(const ArtistMap& entries) const;
  [[nodiscard]] std::expected<void, error::CadentiaError> save_tracks(const TrackMap& entries) const;
  [[nodiscard]] std::expected<void, error::CadentiaError> save_albums(const AlbumMap& entries) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace cadentia::enrich
