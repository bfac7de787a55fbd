/*
 * Gives the commands shared helpers for sorting arguments, cleaning text, describing paths and
 * making errors. The helpers keep no state and can be called in any order. Those that make errors
 * return std::unexpected, so a command can return the result directly from a function that yields
 * std::expected. For paths, abs_string accepts bytes that are not UTF-8 and replaces them, while
 * path_str refuses them.
 */
#include "cadentia/cli/arguments.hpp"

#include <system_error>

#include "cadentia/text/utf8.hpp"

namespace cadentia::cli {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Text of white space alone is emptied by the first loop, and the second then stops before calling
// back(). The result points into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::unexpected<error::CadentiaError> playlist_error(std::string message) {
  return std::unexpected(error::CadentiaError{error::Playlist{std::move(message)}});
}

std::unexpected<error::CadentiaError> config_error(std::string message) {
  return std::unexpected(error::CadentiaError{error::Config{std::move(message)}});
}

bool is_option(std::string_view argument) { return argument.size() >= 2 && argument.starts_with("--"); }

std::optional<std::string> optional_positional(Args args) {
  if (args.empty() || is_option(args.front())) return std::nullopt;
  return args.front();
}

std::string one_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(trim(line));
}

std::string abs_string(const std::filesystem::path& path) {
  std::error_code ignored;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ignored);
  return text::lossy_utf8(ignored ? path.native() : canonical.native());
}

std::string_view exists_note(const std::filesystem::path& path) {
  std::error_code failed;
  const auto type = std::filesystem::status(path, failed).type();
  // status() follows symbolic links, so a dangling link is "missing", as is a path whose status
  // cannot be read.
  return !failed && type != std::filesystem::file_type::not_found ? "exists" : "missing";
}

std::expected<std::string, error::CadentiaError> path_str(const std::filesystem::path& path) {
  if (!text::is_valid_utf8(path.native())) {
    return std::unexpected(error::CadentiaError{error::Graph{"non-UTF-8 path: " + text::display_path(path)}});
  }
  return path.native();
}

std::expected<std::vector<std::filesystem::path>, error::CadentiaError> configured_source_paths(
    std::span<const std::string> sources) {
  if (sources.empty()) {
    return config_error("no sources configured — add one with `cadentia sources add <dir>`");
  }
  return std::vector<std::filesystem::path>(sources.begin(), sources.end());
}

}  // namespace cadentia::cli
