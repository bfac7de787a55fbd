/*
 * Cuts a client root's URI down from the outside in: scheme first, then fragment and query, then
 * authority, with percent-escapes decoded last. The first fault ends the conversion and comes back
 * as explanatory text. Because decoding comes last, an escaped delimiter such as %23 or %3F stays
 * part of the path instead of ending it. The file system is not consulted, so a returned path need
 * not exist.
 */
#include "vireo/server/roots/file_uri.hpp"

#include <fmt/format.h>

#include <optional>

#include "common/text/debug_text.hpp"
#include "common/text/utf8.hpp"

namespace vireo::server::roots {
namespace {

using common::text::debug_quoted;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// `path` with its percent-escapes decoded; the quoted path in every fault is the encoded one.
std::expected<std::string, std::string> percent_decoded(std::string_view path) {
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    // An escape needs three bytes. In "/a%4" only two are left at index 2, so it is refused here,
    // which keeps pair[0] and pair[1] in range below.
    if (path.size() - i < 3) {
      return std::unexpected(fmt::format("truncated percent-escape in {}", debug_quoted(path)));
    }
    const std::string_view pair = path.substr(i + 1, 2);
    // Two bytes after a '%' can cut a longer character in half; such a pair gets a message that
    // does not repeat it.
    if (!common::text::is_valid_utf8(pair)) {
      return std::unexpected(fmt::format("invalid percent-escape in {}", debug_quoted(path)));
    }
    const auto high = hex_digit(pair[0]);
    const auto low = hex_digit(pair[1]);
    if (!high || !low) {
      return std::unexpected(fmt::format("invalid percent-escape `%{}` in {}", pair, debug_quoted(path)));
    }
    // For "%2F" this is 2 * 16 + 15 = 47, a '/'. The loop's own ++i then steps over the '%'.
    decoded += static_cast<char>(*high * 16 + *low);
    i += 2;
  }
  // Only the whole result can be judged, since one character may span several escapes: "%C3%A9" is
  // valid together, "%C3" alone is not.
  if (!common::text::is_valid_utf8(decoded)) {
    return std::unexpected(fmt::format("percent-decoded {} is not valid UTF-8", debug_quoted(path)));
  }
  return decoded;
}

// The path part of what follows the scheme's ":", fragment and query already cut.
std::expected<std::string_view, std::string> path_part(std::string_view rest) {
  if (rest.empty()) return std::unexpected(std::string("no path component"));
  // Without "//" there is no authority, so "file:/tmp" yields "/tmp" directly.
  if (!rest.starts_with("//")) return rest;
  rest.remove_prefix(2);
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (!authority.empty() && !equals_ignoring_ascii_case(authority, "localhost")) {
    return std::unexpected(fmt::format(
        "host {} is not this machine; only file:// URIs with an empty host or `localhost` name a local path",
        debug_quoted(authority)));
  }
  if (path.empty()) return std::unexpected(std::string("no path component"));
  return path;
}

}  // namespace

std::expected<std::string, std::string> file_uri_to_path(std::string_view uri) {
  const auto colon = uri.find(':');
  // Without a colon the whole text counts as the scheme, so a bare "/tmp/x" is refused with itself
  // quoted.
  const std::string_view scheme = uri.substr(0, colon);
  if (!equals_ignoring_ascii_case(scheme, "file")) {
    return std::unexpected(fmt::format("only file:// roots are supported (got {})", debug_quoted(scheme)));
  }
  std::string_view rest = colon == std::string_view::npos ? std::string_view() : uri.substr(colon + 1);
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  auto path = path_part(rest);
  if (!path) return std::unexpected(std::move(path.error()));
  std::string decoded(*path);
  if (path->find('%') != std::string_view::npos) {
    auto unescaped = percent_decoded(*path);
    if (!unescaped) return std::unexpected(std::move(unescaped.error()));
    decoded = std::move(*unescaped);
  }
  // Tested after decoding, so "file:%2Ftmp" passes while "file:tmp" fails.
  if (!decoded.starts_with('/')) return std::unexpected(fmt::format("path {} is not absolute", decoded));
  return decoded;
}

}  // namespace vireo::server::roots
