#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cadentia::scan {

// Every MP3 file below `root`, sorted component by component. Entries whose names
// start with "." are skipped (folders not entered), links below the root are not
// followed, unreadable parts contribute nothing. Never fails.
std::vector<std::filesystem::path> discover_mp3s(const std::filesystem::path& root);

// How many files below `root`, found the same way, are audio in another format than MP3
// (FLAC, M4A, Ogg, WAV and the like, known by their extension), which a scan does not read.
std::size_t count_other_audio_files(const std::filesystem::path& root);

// The key of `file` under `root`: its components after the root's joined with "/"
// (invalid UTF-8 shown as U+FFFD); nothing when the root's components are not a prefix
// of the file's; the empty text for the root itself.
std::optional<std::string> relative_path(const std::filesystem::path& root, const std::filesystem::path& file);

}  // namespace cadentia::scan
