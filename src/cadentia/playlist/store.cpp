/*
 * Saves, lists, loads, updates and deletes playlists kept as a pair of files under one slug, an
 * .m3u8 and its .meta.json record. A save enters through save_curated_playlist or directly through
 * save_playlist_inner, which builds the record and tries slug candidates with publish until one is
 * free. Names are claimed by commits that do not replace an existing file, so a lost race leads to
 * the next candidate. Listing reads only the records; load, update and delete check the slug
 * before a path is built from it. The one state kept in memory between calls is the failpoint,
 * which is per thread.
 */
#include "cadentia/playlist/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "cadentia/curation/types/curated_playlist.hpp"
#include "cadentia/playlist/detail/temp_file.hpp"
#include "cadentia/playlist/m3u8.hpp"
#include "cadentia/playlist/slug.hpp"
#include "cadentia/playlist/detail/playlist_error.hpp"
#include "common/fs/pending_file.hpp"
#include "common/fs/read_file.hpp"
#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "common/text/display_path.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::playlist {
namespace {

namespace fs = std::filesystem;
using common::fs::Durability;
using common::fs::PendingFile;
using common::text::display_path;
using error::CadentiaError;

// Points at the failure held by a ScopedSaveFailpoint on this thread, or null when none is armed;
// publish copies the error out of it.
thread_local const CadentiaError* active_failpoint = nullptr;

using detail::playlist_error;

fs::path m3u8_path_of(const fs::path& dir, std::string_view slug) { return dir / fmt::format("{}.m3u8", slug); }
fs::path meta_path_of(const fs::path& dir, std::string_view slug) { return dir / fmt::format("{}.meta.json", slug); }

// An empty clock means the system clock. Flooring drops the fraction of a second.
std::int64_t now_unix(const UnixClock& clock) {
  if (clock) return clock();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::floor<std::chrono::seconds>(since_epoch).count();
}

// "YYYY-MM-DDTHH:MM:SSZ" of a Unix time; before 1970 counts as 1970, past 9999 as its last second.
std::string utc_text(std::int64_t unix_seconds) {
  constexpr std::int64_t kLastSecondOf9999 = 253402300799;
  // The clamp keeps the year at four digits, so the text has a fixed width and list_playlists can
  // order records by comparing strings. 90061 gives "1970-01-02T01:01:01Z".
  const std::chrono::sys_seconds at{std::chrono::seconds{std::clamp<std::int64_t>(unix_seconds, 0, kLastSecondOf9999)}};
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{at - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

std::int64_t total_seconds(std::span<const PlaylistEntry> entries) {
  std::int64_t total = 0;
  for (const auto& entry : entries) {
    // Each track is rounded before adding, so two tracks of 0.5 seconds total 2, not 1. An unknown
    // length adds 0.
    const std::int64_t seconds = whole_seconds(entry.duration_sec).value_or(0);
    // The test subtracts from the maximum because total + seconds could overflow. Neither value is
    // ever negative, so the subtraction cannot overflow, and once the total reaches the maximum it
    // stays there.
    total = seconds > std::numeric_limits<std::int64_t>::max() - total ? std::numeric_limits<std::int64_t>::max()
                                                                        : total + seconds;
  }
  return total;
}

std::vector<PlaylistTrackMeta> track_rows(std::span<const PlaylistEntry> entries) {
  std::vector<PlaylistTrackMeta> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries) {
    // The size is read before the push, so positions run from 1 without gaps.
    rows.push_back({.position = rows.size() + 1,
                    .content_hash = entry.content_hash,
                    .artist = entry.artist,
                    .title = entry.title,
                    .duration_sec = entry.duration_sec});
  }
  return rows;
}

// A temporary file beside `target` holding `text`, flushed; Io on failure.
std::expected<PendingFile, CadentiaError> pending_text(const fs::path& target, std::string_view text) {
  // The temporary file goes in the target's own folder, because a rename cannot cross file
  // systems. Errors name `target`, the path the caller knows, not the temporary one.
  auto file = PendingFile::create(target.parent_path(), detail::temp_names(target));
  if (!file) return std::unexpected(error::path_io_error("write", target, file.error()));
  auto written = file->write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // fsync before rename, or a crash can leave the new name on an empty file.
  if (written) written = file->sync();
  if (!written) return std::unexpected(error::path_io_error("write", target, written.error()));
  return std::move(*file);
}

enum class Published { kDone, kNameTaken };

// Publishes both files of `slug` without replacing anything; kNameTaken when another writer
// holds either name (then nothing of this save is left under it).
std::expected<Published, CadentiaError> publish(const fs::path& dir, std::string_view slug,
                                                std::string_view playlist_text, std::string_view record_text) {
  const fs::path m3u8 = m3u8_path_of(dir, slug);
  const fs::path meta = meta_path_of(dir, slug);
  // Both files are fully written and flushed before either is given its name, so a failed write,
  // such as on a full disk, is found while neither name is claimed yet.
  auto playlist = pending_text(m3u8, playlist_text);
  if (!playlist) return std::unexpected(std::move(playlist.error()));
  auto record = pending_text(meta, record_text);
  if (!record) return std::unexpected(std::move(record.error()));
  // The failpoint sits between writing and naming: it exercises a save that fails with both
  // temporary files made and nothing published.
  if (active_failpoint != nullptr) return std::unexpected(*active_failpoint);
  // The playlist is named before the record. list_playlists finds playlists by their records, so a
  // listing cannot show one whose .m3u8 has not been put in place yet.
  if (auto done = playlist->commit_new(m3u8, Durability::kDurable); !done) {
    if (done.error() == std::errc::file_exists) return Published::kNameTaken;
    return std::unexpected(error::path_io_error("write", m3u8, done.error()));
  }
  if (auto done = record->commit_new(meta, Durability::kDurable); !done) {
    if (done.error() != std::errc::file_exists) return std::unexpected(error::path_io_error("write", meta, done.error()));
    std::error_code ignored;
    // The .m3u8 was committed by this call just above, so removing it takes away nothing of the
    // other writer's. The caller then retries the whole pair under the next slug.
    fs::remove(m3u8, ignored);
    return Published::kNameTaken;
  }
  return Published::kDone;
}

}  // namespace

std::expected<StoredPlaylist, CadentiaError> save_playlist_inner(
    const fs::path& dir, std::string_view name, std::optional<std::string> request, std::optional<std::string> cypher,
    std::optional<std::vector<std::string>> ids, std::span<const PlaylistEntry> entries, const fs::path& graph,
    const std::optional<fs::path>& copy_to, std::optional<CurationProvenance> curation, const UnixClock& clock) {
  if (entries.empty()) {
    return std::unexpected(
        playlist_error("refusing to store an empty playlist (no tracks — did the query match anything?)"));
  }
  // The length check and the empty check both come before create_directories, so a refused save
  // does not leave a new folder behind.
  const std::string base = slugify(name);
  if (auto fits = check_slug_length(base); !fits) return std::unexpected(std::move(fits.error()));
  std::error_code failed;
  fs::create_directories(dir, failed);
  if (failed) return std::unexpected(error::path_io_error("create", dir, failed));
  // The slug set here is only a start; the loop below overwrites it for each candidate. The
  // timestamp is taken once, so retries do not change it.
  PlaylistMeta meta{.name = std::string(name),
                    .slug = base,
                    .created_at = utc_text(now_unix(clock)),
                    .request = std::move(request),
                    .cypher = std::move(cypher),
                    .ids = std::move(ids),
                    .n_tracks = entries.size(),
                    .total_duration_sec = total_seconds(entries),
                    .tracks = track_rows(entries),
                    .graph = display_path(graph),
                    .copy_to = copy_to ? std::optional(display_path(*copy_to)) : std::nullopt,
                    .curation = std::move(curation)};
  const std::string playlist_text = m3u8_text(entries);
  // With "mix" and "mix-2" taken, n reaches 3 and the playlist is stored as "mix-3".
  for (std::uint32_t n = 1; n < std::numeric_limits<std::uint32_t>::max(); ++n) {
    meta.slug = slug_candidate(base, n);
    // This look only skips names already in use without writing temporary files for them. Another
    // process can still take the name afterwards, which publish reports as kNameTaken.
    if (slug_taken(dir, meta.slug)) continue;
    // The record is encoded again for each candidate because it contains the slug and must agree
    // with its own file name. The playlist text does not depend on the slug and is built once.
    auto published = publish(dir, meta.slug, playlist_text, common::json::encode(meta, common::json::Layout::kPretty));
    if (!published) return std::unexpected(std::move(published.error()));
    if (*published == Published::kNameTaken) continue;
    // Braced initializers are evaluated from left to right, so the two paths are built from
    // meta.slug before meta is moved; the move has to stay last.
    return StoredPlaylist{meta.slug, m3u8_path_of(dir, meta.slug), meta_path_of(dir, meta.slug), std::move(meta)};
  }
  return std::unexpected(error::path_io_error("name a playlist in", dir, std::make_error_code(std::errc::file_exists)));
}

// slugify turns a blank name into "playlist", so a blank name would otherwise be stored under that
// slug. save_playlist_inner does not make this check itself; its caller has to.
std::expected<void, CadentiaError> check_playlist_name(std::string_view name) {
  if (common::text::trim_unicode(name).empty()) return std::unexpected(detail::playlist_error("stored playlist name must not be empty"));
  return {};
}

std::expected<StoredPlaylist, CadentiaError> save_curated_playlist(const fs::path& dir, std::string_view name,
                                                                   std::optional<std::string> request,
                                                                   const curation::types::CuratedPlaylist& curated,
                                                                   std::span<const PlaylistEntry> entries,
                                                                   const fs::path& graph, const UnixClock& clock) {
  // Both flags are needed: a passed audit alone does not make the playlist storable.
  if (!curated.exportable || !curated.audit.passed) {
    return std::unexpected(playlist_error("refusing to store a curated playlist that failed its library audit"));
  }
  // Compares the entries' content hashes with the audited ids one by one, including the length.
  // Entries [a, b] against ids [b, a] are refused, since the audit holds for that exact order.
  const bool same_order = std::ranges::equal(entries, curated.track_ids, {}, &PlaylistEntry::content_hash);
  if (!same_order) return std::unexpected(playlist_error("curated entries do not match the audited track ids and order"));
  CurationProvenance provenance{.build_input_fingerprint = curated.build_input_fingerprint,
                                .brief = curated.brief,
                                .policy = curated.policy,
                                .audit = curated.audit,
                                .explanation = curated.explanation,
                                .repair_attempts = curated.repair_attempts};
  // The audited ids are stored as the playlist's ids, and cypher and copy_to stay absent.
  // Everything taken from `curated` is copied, so the caller's object is left as it was.
  return save_playlist_inner(dir, name, std::move(request), std::nullopt, curated.track_ids, entries, graph,
                             std::nullopt, std::move(provenance), clock);
}

std::expected<std::vector<PlaylistMeta>, CadentiaError> list_playlists(const fs::path& dir) {
  std::error_code failed;
  if (!fs::exists(dir, failed)) return std::vector<PlaylistMeta>{};
  std::vector<PlaylistMeta> records;
  // The error code is tested before the iterator, because a failed open or step also ends the
  // iteration; the check after the loop tells that case from a normal end.
  for (fs::directory_iterator it(dir, failed); !failed && it != fs::directory_iterator(); it.increment(failed)) {
    const std::string file_name = it->path().filename().native();
    // Temporary record names carry a suffix after ".meta.json", so a save in progress is not
    // picked up here.
    if (!common::text::is_valid_utf8(file_name) || !file_name.ends_with(".meta.json")) continue;
    const auto text = common::fs::read_file(it->path());
    // A record that cannot be read or decoded is skipped without an error, so one damaged file
    // does not hide the rest. load_playlist_meta reports the reason for a single slug.
    if (!text || !common::text::is_valid_utf8(*text)) continue;
    auto record = common::json::decode<PlaylistMeta>(*text);
    if (record) records.push_back(std::move(*record));
  }
  if (failed) return std::unexpected(error::path_io_error("read", dir, failed));
  // created_at has a fixed width with the largest unit first, so text order is time order. Saves
  // within the same second are ordered by slug, which keeps the listing independent of directory
  // order.
  std::ranges::stable_sort(records, [](const PlaylistMeta& a, const PlaylistMeta& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.slug < b.slug;
  });
  return records;
}

std::expected<PlaylistMeta, CadentiaError> load_playlist_meta(const fs::path& dir, std::string_view slug) {
  // Checked first because the slug becomes part of a path: "../x" is refused here and never
  // reaches the file system.
  if (auto valid = validate_slug(slug); !valid) return std::unexpected(std::move(valid.error()));
  const fs::path path = meta_path_of(dir, slug);
  const auto unreadable = [&](std::string_view reason) {
    return playlist_error(fmt::format("no stored playlist '{}' in {}: {}", slug, display_path(dir), reason));
  };
  const auto text = common::fs::read_file(path);
  if (!text) return std::unexpected(unreadable(text.error().message()));
  if (!common::text::is_valid_utf8(*text)) return std::unexpected(unreadable("the file is not valid UTF-8"));
  auto record = common::json::decode<PlaylistMeta>(*text);
  if (!record) return std::unexpected(playlist_error(fmt::format("parse {}: {}", display_path(path), record.error().message())));
  return std::move(*record);
}

std::expected<PlaylistMeta, CadentiaError> update_playlist_request(const fs::path& dir, std::string_view slug,
                                                                   std::optional<std::string> request) {
  auto record = load_playlist_meta(dir, slug);
  if (!record) return record;
  // An absent `request` clears the stored one. The slug, the timestamp and the .m3u8 file stay as
  // they are.
  record->request = std::move(request);
  const fs::path path = meta_path_of(dir, slug);
  const auto names = detail::temp_names(path);
  // The whole record is encoded anew from the decoded struct, so members of the old file that
  // PlaylistMeta does not name are not carried over.
  const auto replaced = common::fs::replace_file(path, common::json::encode(*record, common::json::Layout::kPretty),
                                                 names, Durability::kDurable);
  if (replaced) return record;
  const auto& failure = replaced.error();
  // A failed rename is reported with the record's path, a failure in another step with the
  // temporary file's. When no temporary path is given, the first name that would be tried stands
  // in for it.
  if (failure.step == common::fs::ReplaceError::Step::kRename) {
    return std::unexpected(
        playlist_error(fmt::format("replace playlist metadata {}: {}", display_path(path), failure.code.message())));
  }
  const fs::path temp = failure.temp_path.empty() ? dir / names(0) : failure.temp_path;
  return std::unexpected(
      playlist_error(fmt::format("write playlist metadata {}: {}", display_path(temp), failure.code.message())));
}

std::expected<bool, CadentiaError> delete_playlist(const fs::path& dir, std::string_view slug) {
  if (auto valid = validate_slug(slug); !valid) return std::unexpected(std::move(valid.error()));
  bool removed = false;
  // The playlist goes first and the record second. If removing the record fails, the playlist is
  // still listed, and a second call skips the missing .m3u8 and tries the record again.
  for (const fs::path& path : {m3u8_path_of(dir, slug), meta_path_of(dir, slug)}) {
    std::error_code failed;
    // symlink_status looks at a link itself, so a dangling link counts as present; remove then
    // deletes the link and not its target.
    if (!fs::exists(fs::symlink_status(path, failed))) continue;
    fs::remove(path, failed);
    if (failed) {
      return std::unexpected(
          playlist_error(fmt::format("delete stored playlist {}: {}", display_path(path), failed.message())));
    }
    removed = true;
  }
  // False means that neither file was there, which is not an error.
  return removed;
}

// The pointer refers to this object's own member, so it is valid only while the object lives; the
// destructor disarms it. Only saves on the constructing thread are affected.
ScopedSaveFailpoint::ScopedSaveFailpoint(CadentiaError failure) : failure_(std::move(failure)) {
  active_failpoint = &failure_;
}

ScopedSaveFailpoint::~ScopedSaveFailpoint() { active_failpoint = nullptr; }

}  // namespace cadentia::playlist
