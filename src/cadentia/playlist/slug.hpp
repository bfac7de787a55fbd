#pragma once
// Slugs: the file stems of stored playlists. A slug is lowercase letters and digits of any
// script in runs joined by single '-', so it never holds '/' or '.' and cannot leave its folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::playlist {

// The slug of a playlist name: every letter or digit lowercased, every run of other
// characters one '-', no '-' at either end; "playlist" when nothing is left.
std::string slugify(std::string_view name);

// Accepts exactly the non-empty texts slugify leaves unchanged; otherwise Playlist
// "invalid playlist slug '{slug}'".
[[nodiscard]] std::expected<void, error::CadentiaError> validate_slug(std::string_view slug);

// Candidate `n` (from 1) of a base slug: the base itself, then "{base}-{n}" from 2 on.
std::string slug_candidate(std::string_view base, std::uint32_t n);

// Whether `<dir>/<slug>.m3u8` or `<dir>/<slug>.meta.json` exists (one that cannot be looked at
// counts as absent).
bool slug_taken(const std::filesystem::path& dir, std::string_view slug);

// The first candidate of `base` not taken in `dir`.
std::string unique_slug(const std::filesystem::path& dir, std::string_view base);

}  // namespace cadentia::playlist
