/*
 * Turns the source text of a LOAD CSV clause into the canonical path of a local file, or into a
 * message saying why it is refused. The text is sorted by its URL scheme first, without touching
 * the filesystem. The access policy is then asked, and it refuses, canonicalizes the path, or
 * canonicalizes it and demands that the result lie inside the import directory. Failures travel as
 * std::expected values, so the first one met becomes the answer.
 */
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_source.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "common/text/display_path.hpp"

namespace ombrel::graph::languages::cypher::executor::load_csv {
namespace {

namespace fs = std::filesystem;
using common::text::display_path;

// Leaves bytes outside A-Z as they are and does not depend on the locale, unlike std::tolower.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The URL scheme before the first ':' of `source`: at least two characters, a letter first.
// A drive letter (C:) or a ':' after any other character names no scheme.
std::optional<std::string_view> url_scheme(std::string_view source) {
  const std::size_t colon = source.find(':');
  // The tests on `colon` come first, so `source` is known to have a character at 0 when it is
  // read.
  if (colon == std::string_view::npos || colon < 2 || !is_ascii_letter(source[0])) return std::nullopt;
  const std::string_view scheme = source.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) return std::nullopt;
  return scheme;
}

std::string http_refusal(std::string_view source) {
  return fmt::format(
      "LOAD CSV cannot read over HTTP(S): {}. The ombrel engine is deliberately network-free \u2014 it carries no "
      "HTTP client, so there is nothing to fetch with. Download the file first and load it with `LOAD CSV FROM "
      "'file:///path/to/file.csv'`, or fetch and parse it in your own code (for example pandas `read_csv(url)`) and "
      "pass the rows in as a parameter.",
      source);
}

// The local path the source text names, before the access policy is asked.
std::expected<std::string, std::string> source_path(std::string_view source) {
  // Asked before url_scheme, which would also accept "http" and answer with the general message
  // instead of the advice to download the file.
  if (strip_scheme(source, "http://") || strip_scheme(source, "https://")) {
    return std::unexpected(http_refusal(source));
  }
  if (auto rest = strip_scheme(source, "file://")) {
    if (rest->empty() || rest->front() != '/') {
      return std::unexpected(fmt::format(
          "LOAD CSV does not support host-qualified file URLs: {}. Use a local path \u2014 "
          "`file:///absolute/path.csv` (three slashes) or a plain relative path.",
          source));
    }
    return std::move(*rest);
  }
  if (auto scheme = url_scheme(source)) {
    return std::unexpected(fmt::format(
        "LOAD CSV does not support the `{}:` URL scheme: {}. Supported sources are `file://` URLs and plain local "
        "filesystem paths.",
        *scheme, source));
  }
  // Under ImportDir an empty path would otherwise be joined to the import directory and name the
  // directory itself, giving a misleading restriction message.
  if (source.empty()) return std::unexpected(std::string("LOAD CSV FROM was given an empty path"));
  return std::string(source);
}

std::expected<fs::path, std::string> resolve_in_import_dir(const fs::path& path, const ImportDir& access) {
  auto directory = canonical_import_dir(access);
  if (!directory) return std::unexpected(std::move(directory.error()));
  // A relative path starts at the import directory, not at the working directory of the process;
  // an absolute one is taken as it stands and must still pass the check below.
  auto file = canonicalize_readable(path.is_absolute() ? path : *directory / path);
  if (!file) return std::unexpected(std::move(file.error()));
  // Both sides are canonical by now, so "../x.csv" or a link is judged by the place it leads to,
  // not by how it is spelled.
  auto inside = check_inside(*directory, *file);
  if (!inside) return std::unexpected(std::move(inside.error()));
  return file;
}

}  // namespace

std::optional<std::string> strip_scheme(std::string_view text, std::string_view scheme) {
  // Keeps text[i] within range in the loop, since `scheme` may be longer than `text`.
  if (text.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(scheme[i])) return std::nullopt;
  }
  return std::string(text.substr(scheme.size()));
}

std::expected<fs::path, std::string> canonicalize_readable(const fs::path& path) {
  std::error_code error;
  // The overload with an error_code reports a missing file or a denied folder through `error`,
  // where the other one would throw.
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::unexpected(fmt::format("LOAD CSV cannot open {}: {}", display_path(path), error.message()));
  return canonical;
}

std::expected<fs::path, std::string> canonical_import_dir(const ImportDir& access) {
  std::error_code error;
  fs::path canonical = fs::canonical(access.directory, error);
  if (error) {
    return std::unexpected(fmt::format("the configured LOAD CSV import directory {} is not readable: {}",
                                       display_path(access.directory), error.message()));
  }
  return canonical;
}

std::expected<void, std::string> check_inside(const fs::path& directory, const fs::path& file) {
  // For /srv/imports and /srv/imports/a.csv the walk uses up the directory and stops at "a.csv",
  // so the file is inside. For /srv/imports2/a.csv it stops at "imports2" with a directory
  // component left over. The second condition refuses the directory itself, where both paths end
  // together.
  const auto [dir_end, file_at] = std::mismatch(directory.begin(), directory.end(), file.begin(), file.end());
  if (dir_end == directory.end() && file_at != file.end()) return {};
  return std::unexpected(fmt::format(
      "LOAD CSV is restricted to {} on this server, and {} resolves outside it. Move the file into the import "
      "directory.",
      display_path(directory), display_path(file)));
}

std::expected<fs::path, std::string> resolve_csv_source(std::string_view source, const LoadCsvAccess& access) {
  // Runs ahead of the policy, so an HTTP URL gets its own message even under Disabled.
  auto path = source_path(source);
  if (!path) return std::unexpected(std::move(path.error()));
  return std::visit(common::Overloaded{
                        [](const Disabled&) -> std::expected<fs::path, std::string> {
                          return std::unexpected(std::string(kLoadCsvDisabledMessage));
                        },
                        [&](const Unrestricted&) { return canonicalize_readable(*path); },
                        [&](const ImportDir& import) { return resolve_in_import_dir(*path, import); }},
                    access);
}

}  // namespace ombrel::graph::languages::cypher::executor::load_csv
