#pragma once
// Folder export: a playlist made self-contained, as numbered copies of its audio files and an
// M3U8 file beside them naming them by bare file name.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "cadentia/error/cadentia_error.hpp"
#include "cadentia/playlist/entries.hpp"

namespace cadentia::playlist {

struct FolderExport {
  std::filesystem::path m3u8_path;
  std::uint64_t copied = 0;  // files
  std::uint64_t bytes = 0;   // in all copies
};

// `text` as one file-name component: '"', '*', '/', ':', '<', '>', '?', '\', '|' and the
// control characters (below U+0020, U+007F to U+009F) become '_'; '.' and ' ' are trimmed from
// both ends. Possibly empty.
std::string sanitize_component(std::string_view text);

// Copies entry i's file to `dest` (created when missing) as "{nn} - {label}.{ext}", the label
// from the tags or the file name and at most 200 bytes for the whole name, then writes
// "{sanitized name}.m3u8" ("playlist.m3u8" when that is empty) naming the copies. Each copy
// replaces whatever has its name in one rename (a link there is replaced, never followed) and
// keeps its source's permission bits; only regular files are copied. Every entry is tried;
// when any failed, fails with Playlist "{n} file(s) failed to copy into {dest} (partial copies
// left in place): [{source}: {reason}, ...]" and writes no playlist file. Fails with Playlist
// for no entries, Io when `dest` or the playlist file cannot be written.
[[nodiscard]] std::expected<FolderExport, error::CadentiaError> export_folder(std::span<const PlaylistEntry> entries,
                                                                            const std::filesystem::path& dest,
                                                                            std::string_view name);

}  // namespace cadentia::playlist
