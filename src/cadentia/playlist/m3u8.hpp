#pragma once
// Extended M3U playlists in UTF-8: "#EXTM3U", then per track an "#EXTINF:{seconds},{label}"
// line and the line naming its file; every line ends in a line feed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "cadentia/error/cadentia_error.hpp"
#include "cadentia/playlist/entries.hpp"

namespace cadentia::playlist {

// A duration in whole seconds, halves away from zero and clamped to the int64 maximum; none
// when absent, not finite or negative (-0.0 counts as 0).
std::optional<std::int64_t> whole_seconds(std::optional<float> duration_sec);

// The playlist text of entry i with path text i, for as many pairs as the shorter list holds.
// Seconds are whole_seconds or -1; the label is "{artist} - {title}", else the title, else the
// path's file name (non-UTF-8 bytes as U+FFFD), else "unknown", artist and title trimmed of
// Unicode white space.
std::string m3u8_body(std::span<const PlaylistEntry> entries, std::span<const std::string> paths);

// The playlist text of `entries` with their own paths (non-UTF-8 bytes as U+FFFD).
std::string m3u8_text(std::span<const PlaylistEntry> entries);

// Writes the playlist of `entries` with their paths to `path`, creating missing parent folders.
// The file is replaced in one rename, never written through (a symbolic link there is replaced,
// its target untouched). Fails with Playlist for no entries, Io for a file-system failure.
[[nodiscard]] std::expected<void, error::CadentiaError> write_m3u8(const std::filesystem::path& path,
                                                                   std::span<const PlaylistEntry> entries);

}  // namespace cadentia::playlist
