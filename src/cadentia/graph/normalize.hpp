#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace cadentia::graph::normalize {

// The artist tag trimmed of Unicode white space, or "Unknown Artist" when absent or blank. The
// Last.fm cache keys its artists by the same rule, so Artist nodes and cache entries share ids.
std::string artist_id(const std::optional<std::string>& artist);

// `text` without Unicode white space at either end.
std::string_view trim(std::string_view text);

// The tag trimmed of white space; nothing when absent or blank.
std::optional<std::string> trimmed_tag(const std::optional<std::string>& tag);

// The words of `text` (runs without Unicode white space) joined by single spaces.
std::string collapse_ws(std::string_view text);

}  // namespace cadentia::graph::normalize
