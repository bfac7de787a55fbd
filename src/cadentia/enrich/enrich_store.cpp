/*
 * Keeps the Last.fm answers of a library in three JSON files under .cadentia/lastfm, one per kind
 * of entity. The public methods only name the file and the entry type; the load and save templates
 * do the work, passing through the file envelope, the entry codec and the file helpers. A load
 * gives the whole map and a save replaces the whole file, so a caller must save everything it
 * loaded, not just what is new.
 */
#include "cadentia/enrich/enrich_store.hpp"

#include <fmt/format.h>

#include <system_error>

#include "cadentia/enrich/detail/entry_codec.hpp"
#include "cadentia/enrich/detail/file_io.hpp"
#include "cadentia/text/utf8.hpp"
#include "common/json/decode.hpp"
#include "common/json/writer.hpp"

namespace cadentia::enrich {
namespace {

namespace json = common::json;

constexpr std::uint32_t kEnrichVersion = 1;

// The envelope of every cache file.
template <class Entry>
struct EnrichFile {
  std::uint32_t enrich_version = kEnrichVersion;
  std::map<std::string, Entry> entries;
};

template <class Entry>
json::Status read_value(json::Reader& in, EnrichFile<Entry>& file) {
  // Both members are required: a file holding {} is a parse error, while an absent file is an
  // empty cache.
  return json::Fields("EnrichFile")
      .required("enrich_version", file.enrich_version)
      .required("entries", file.entries)
      .read(in);
}

template <class Entry>
std::expected<std::map<std::string, Entry>, error::CadentiaError> load(const std::filesystem::path& path) {
  auto text = detail::read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::map<std::string, Entry>{};
  auto file = json::decode<EnrichFile<Entry>>(**text);
  if (!file) {
    return std::unexpected(
        error::CadentiaError(error::Enrich{fmt::format("parse {}: {}", text::display_path(path), file.error().message())}));
  }
  return std::move(file->entries);
}

template <class Entry>
std::expected<void, error::CadentiaError> save(const std::filesystem::path& dir, std::string_view name,
                                               const std::map<std::string, Entry>& entries) {
  std::error_code created;
  // atomic_write needs the folder to exist; one that is already there is no error here.
  std::filesystem::create_directories(dir, created);
  if (created) return std::unexpected(error::io_error(created));
  json::Writer out(json::Layout::kPretty);
  out.begin_object();
  out.member("enrich_version", kEnrichVersion);
  // A std::map iterates in key order, so the order in which answers arrived does not show in the
  // file.
  out.member("entries", entries);
  out.end_object();
  return detail::atomic_write(dir / name, out.take());
}

}  // namespace

EnrichStore EnrichStore::of_library(const std::filesystem::path& library_root) {
  return EnrichStore(library_root / ".cadentia" / "lastfm");
}

std::expected<ArtistMap, error::CadentiaError> EnrichStore::load_artists() const {
  // The file name must match the one in save_artists, or saved answers would not be found again.
  return load<ArtistEnrich>(dir_ / "artists.json");
}
std::expected<TrackMap, error::CadentiaError> EnrichStore::load_tracks() const {
  return load<TrackEnrich>(dir_ / "tracks.json");
}
std::expected<AlbumMap, error::CadentiaError> EnrichStore::load_albums() const {
  return load<AlbumEnrich>(dir_ / "albums.json");
}

std::expected<void, error::CadentiaError> EnrichStore::save_artists(const ArtistMap& entries) const {
  // The entry type follows from the map here, so unlike load it needs no template argument.
  return save(dir_, "artists.json", entries);
}
std::expected<void, error::CadentiaError> EnrichStore::save_tracks(const TrackMap& entries) const {
  return save(dir_, "tracks.json", entries);
}
std::expected<void, error::CadentiaError> EnrichStore::save_albums(const AlbumMap& entries) const {
  return save(dir_, "albums.json", entries);
}

}  // namespace cadentia::enrich
