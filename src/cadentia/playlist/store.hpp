#pragma once
// The playlist store: one flat folder holding `<slug>.m3u8` and `<slug>.meta.json` per
// playlist, with no index file. It takes no lock: every file is published by one rename, saves
// never replace a file (a name taken meanwhile moves the save to the next free slug), and an
// update replaces its record in one step, so readers see whole files only. Slugs from outside
// are validated before any file is touched.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/error/cadentia_error.hpp"
#include "cadentia/playlist/entries.hpp"
#include "cadentia/playlist/playlist_meta.hpp"

namespace cadentia::curation::types {
struct CuratedPlaylist;
}  // namespace cadentia::curation::types

namespace cadentia::playlist {

// What a save wrote.
struct StoredPlaylist {
  std::string slug;
  std::filesystem::path m3u8_path;
  std::filesystem::path meta_path;
  PlaylistMeta meta;
};

// Whole seconds since 1970-01-01T00:00:00Z; an empty clock reads the system clock.
using UnixClock = std::function<std::int64_t()>;

// Stores `entries` under the first free slug of `name` in `dir` (created when missing): the
// playlist of their absolute paths, then its record. The record keeps `name` as given, the
// creation time by `clock` (UTC, "YYYY-MM-DDTHH:MM:SSZ"), the whole seconds of the durations
// that are known and not negative, and `graph` and `copy_to` as text. Fails with Playlist for
// no entries, Io for a file-system failure; nothing is published when a failure comes before
// the playlist file is, and the playlist file stays (its slug taken) when the record fails.
[[nodiscard]] std::expected<StoredPlaylist, error::CadentiaError> save_playlist_inner(
    const std::filesystem::path& dir, std::string_view name, std::optional<std::string> request,
    std::optional<std::string> cypher, std::optional<std::vector<std::string>> ids,
    std::span<const PlaylistEntry> entries, const std::filesystem::path& graph,
    const std::optional<std::filesystem::path>& copy_to, std::optional<CurationProvenance> curation,
    const UnixClock& clock = {});

// Refuses a playlist name that is empty or only white space with Playlist "stored playlist name
// must not be empty"; every front end that stores by name checks through this one rule.
[[nodiscard]] std::expected<void, error::CadentiaError> check_playlist_name(std::string_view name);

// Stores an accepted curation with its provenance and its audited ids. Refuses, before writing,
// a playlist that is not exportable or whose audit failed, and entries that are not the audited
// track ids one for one in order.
[[nodiscard]] std::expected<StoredPlaylist, error::CadentiaError> save_curated_playlist(
    const std::filesystem::path& dir, std::string_view name, std::optional<std::string> request,
    const curation::types::CuratedPlaylist& curated, std::span<const PlaylistEntry> entries,
    const std::filesystem::path& graph, const UnixClock& clock = {});

// Every readable record in `dir`, newest first, equal times by slug; nothing for a missing
// folder. Records that cannot be read or parsed are skipped. Fails with Io when the folder
// cannot be read.
[[nodiscard]] std::expected<std::vector<PlaylistMeta>, error::CadentiaError> list_playlists(
    const std::filesystem::path& dir);

// The record of `slug` as stored. Fails with Playlist "no stored playlist '{slug}' in {dir}:
// {reason}" when it cannot be read, "parse {path}: {reason}" when it is not a valid record.
[[nodiscard]] std::expected<PlaylistMeta, error::CadentiaError> load_playlist_meta(const std::filesystem::path& dir,
                                                                                   std::string_view slug);

// Sets (or, with none, clears) the record's request and replaces the record in one rename
// through ".{slug}.meta.json.tmp.{pid}" (the next free name when that one is taken; created
// exclusively, never through a link); the playlist file and the rest of the record stay.
// Fails as load_playlist_meta does, then with Playlist "write playlist metadata {temp}:
// {reason}" or "replace playlist metadata {path}: {reason}", leaving the record as it was.
[[nodiscard]] std::expected<PlaylistMeta, error::CadentiaError> update_playlist_request(
    const std::filesystem::path& dir, std::string_view slug, std::optional<std::string> request);

// Removes the playlist file, then the record; true when either was there. Fails with Playlist
// "delete stored playlist {path}: {reason}" at the first removal that fails.
[[nodiscard]] std::expected<bool, error::CadentiaError> delete_playlist(const std::filesystem::path& dir,
                                                                        std::string_view slug);

// While alive, saves on the calling thread fail with `failure` once both temporary files are
// written and before either is published: a test seam. Failpoints do not nest.
class ScopedSaveFailpoint {
 public:
  explicit ScopedSaveFailpoint(error::CadentiaError failure);
  ~ScopedSaveFailpoint();
  ScopedSaveFailpoint(const ScopedSaveFailpoint&) = delete;
  ScopedSaveFailpoint& operator=(const ScopedSaveFailpoint&) = delete;

 private:
  error::CadentiaError failure_;
};

}  // namespace cadentia::playlist
