#pragma once
// Slugs: the file stems of stored playlists. A slug is lowercase letters and digits of any
// script in runs joined by single '-', so it never holds '/' or '.' and cannot leave its folder.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::playlist {

// The longest slug the store names files with. The longest file name made from a slug is the
// temporary name of its record, ".{slug}-{n}.meta.json.tmp.{pid}.{attempt}": 200 bytes of slug
// and 54 more (an 11-byte "-{n}", a 10-byte ".meta.json", a 1-byte ".", 5 bytes of ".tmp.", a pid
// of up to 7 digits, and up to 20 for ".{attempt}") stay within the 255 bytes a file name may hold.
inline constexpr std::size_t kMaxSlugBytes = 200;

// The slug of a playlist name: every letter or digit lowercased, every run of other
// characters one '-', no '-' at either end; "playlist" when nothing is left.
std::string slugify(std::string_view name);

// Accepts exactly the non-empty texts slugify leaves unchanged; otherwise Playlist
// "invalid playlist slug '{slug}'".
[[nodiscard]] std::expected<void, error::CadentiaError> validate_slug(std::string_view slug);

// Refuses a name whose slug is longer than kMaxSlugBytes: Playlist "playlist name too long: its
// slug has {n} bytes, and the playlist store names files with slugs of at most 200 bytes".
[[nodiscard]] std::expected<void, error::CadentiaError> check_slug_length(std::string_view slug);

// Candidate `n` (from 1) of a base slug: the base itself, then "{base}-{n}" from 2 on.
std::string slug_candidate(std::string_view base, std::uint32_t n);

// Whether `<dir>/<slug>.m3u8` or `<dir>/<slug>.meta.json` exists (one that cannot be looked at
// counts as absent).
bool slug_taken(const std::filesystem::path& dir, std::string_view slug);

// The first candidate of `base` not taken in `dir`.
std::string unique_slug(const std::filesystem::path& dir, std::string_view base);

}  // namespace cadentia::playlist
