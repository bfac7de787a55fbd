#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::cli {

using Args = std::span<const std::string>;

// The Config error that argument errors of the commands are made as.
std::unexpected<error::CadentiaError> config_error(std::string message);

// The Playlist error that the curation commands' own messages are made as.
std::unexpected<error::CadentiaError> playlist_error(std::string message);

// `text` without ASCII white space at either end.
std::string_view trim(std::string_view text);

// An option is an argument of two or more characters that begins with "--".
bool is_option(std::string_view argument);

// The first argument when there is one and it is not an option; otherwise none.
std::optional<std::string> optional_positional(Args args);

// The first line of `text` (one carriage return before the line feed dropped),
// trimmed of white space at both ends.
std::string one_line(std::string_view text);

// The canonical absolute form of `path` when the file system resolves it, else
// the path as given; invalid UTF-8 replaced by U+FFFD.
std::string abs_string(const std::filesystem::path& path);

// "exists" when the path's metadata can be read, else "missing".
std::string_view exists_note(const std::filesystem::path& path);

// The path as text when it is valid UTF-8, else the Graph error "non-UTF-8 path: ...".
std::expected<std::string, error::CadentiaError> path_str(const std::filesystem::path& path);

// The configured sources as paths, in stored order; a Config error when there are none.
std::expected<std::vector<std::filesystem::path>, error::CadentiaError> configured_source_paths(
    std::span<const std::string> sources);

}  // namespace cadentia::cli
