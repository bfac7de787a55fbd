/*
 * Finds the Last.fm key by trying sources in a fixed order and taking the first that is not blank.
 * The process's own sources are gathered once into a KeySources value, which callers may also
 * build themselves; .env files are opened only when their turn comes. The same file reader serves
 * the lookup and the display of where a key was found.
 */
#include "cadentia/enrich/api_key.hpp"

#include <cstdlib>
#include <map>
#include <string_view>

#include "cadentia/config/config.hpp"
#include "cadentia/enrich/detail/file_io.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::enrich {
namespace {

constexpr std::string_view kKeyName = "LASTFM_API_KEY";
// The trailing space is part of the match, so a name such as `exported` is not cut.
constexpr std::string_view kExport = "export ";

std::optional<std::string> non_blank(std::string_view text) {
  const std::string_view trimmed = common::text::trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The size test keeps a lone quote from counting as both ends of a pair. Mismatched quotes stay in
// the value.
std::string_view unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Adds the assignment on `line` to `values`; other lines are skipped.
void read_line(std::string_view line, std::map<std::string, std::string>& values) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = common::text::trim_unicode(line);
  if (line.empty() || line.front() == '#') return;
  if (line.size() >= kExport.size() && line.starts_with(kExport)) line.remove_prefix(kExport.size());
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view name = common::text::trim_unicode(line.substr(0, equals));
  if (name.empty()) return;
  // Trimming comes before unquoting, so blanks inside the quotes survive here. Only the first '='
  // splits the line: `A=b=c` gives `b=c`.
  values.insert_or_assign(std::string(name), std::string(unquoted(common::text::trim_unicode(line.substr(equals + 1)))));
}

std::optional<std::string> environment_key() {
  // The temporary string supplies the terminating null that getenv needs and a string_view does
  // not promise.
  const char* value = std::getenv(std::string(kKeyName).c_str());
  if (value == nullptr || !common::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

KeySources process_key_sources() {
  KeySources sources{environment_key(), std::filesystem::path("."), std::nullopt};
  // A home that cannot be resolved is no error; its step is merely skipped later.
  if (auto home = config::cadentia_home()) sources.home = std::move(*home);
  return sources;
}

std::optional<std::string> key_in_env_file(const std::filesystem::path& path) {
  auto text = detail::read_text_file(path, common::fs::Links::kFollow);  // a user's file, often linked
  if (!text || !*text) return std::nullopt;
  std::map<std::string, std::string> values;
  std::string_view rest = **text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    read_line(rest.substr(0, end), values);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  const auto found = values.find(std::string(kKeyName));
  if (found == values.end()) return std::nullopt;
  // Blankness is judged after the whole file is read, so a later empty `LASTFM_API_KEY=` overrides
  // an earlier filled one and the file yields nothing.
  return non_blank(found->second);
}

std::expected<std::string, error::CadentiaError> api_key(const std::filesystem::path& library_root,
                                                         const std::optional<std::string>& explicit_key,
                                                         const KeySources& sources) {
  // A blank explicit key is not refused but falls through to the next source, as a blank
  // environment value does.
  if (explicit_key) {
    if (auto key = non_blank(*explicit_key)) return std::move(*key);
  }
  if (sources.environment) {
    if (auto key = non_blank(*sources.environment)) return std::move(*key);
  }
  if (auto key = key_in_env_file(sources.current_dir / ".env")) return std::move(*key);
  if (auto key = key_in_env_file(library_root / ".env")) return std::move(*key);
  if (sources.home) {
    if (auto key = key_in_env_file(*sources.home / ".env")) return std::move(*key);
  }
  return std::unexpected(error::CadentiaError(error::Enrich{
      "no LASTFM_API_KEY — set the env var, or add `LASTFM_API_KEY=...` to a .env file in the current dir, "
      "the library root, or ~/.cadentia/.env"}));
}

// Takes no library root, so a key found only in that folder's .env gives nothing here although
// api_key would return it.
std::optional<std::string> api_key_source(const KeySources& sources) {
  if (sources.environment && non_blank(*sources.environment)) return "env: LASTFM_API_KEY";
  if (key_in_env_file(sources.current_dir / ".env")) return ".env (current dir)";
  if (sources.home && key_in_env_file(*sources.home / ".env")) return "~/.cadentia/.env";
  return std::nullopt;
}

}  // namespace cadentia::enrich
