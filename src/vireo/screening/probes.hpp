#pragma once
// Two small probes that spend GitHub requests: whether a person combines the seed's whole
// language stack inside single repositories, and the short gist of a repository's README.
// Both block the calling thread; any thread may call them.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vireo/screening/records.hpp"

namespace vireo::screening {

// How many of the first 6 own repositories of `profile` in a `stack` language (ASCII case
// ignored) list every `stack` language in their breakdown; one request each, failures not
// counted. `stack` is not empty.
std::uint64_t probe_colocation(const UserProfile& profile, const std::vector<std::string>& stack);

// The README gist of repository "owner/name": the REST error unchanged, "no README found",
// "README fetch error: {error}" or "README decode error: {error}" on failure.
[[nodiscard]] std::expected<std::string, std::string> fetch_readme(std::string_view repo);

// The gist of README text `body`: its lines without blank, HTML, image and badge lines, up to
// 25 lines or just over 1200 bytes, then "… (README truncated)".
std::string readme_gist(std::string_view body);

}  // namespace vireo::screening
