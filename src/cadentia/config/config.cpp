/*
 * Finds the home folder, and reads, edits and replaces the JSON configuration kept in it. load
 * gives defaults when there is no file, and the two source methods change only the object in
 * memory, so a caller must save to keep a change. save replaces the file through a temporary one.
 * Graph and playlist paths fall back to names under the home folder when they are not set.
 */
#include "cadentia/config/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "cadentia/text/utf8.hpp"
#include "common/fs/pending_file.hpp"
#include "common/fs/read_file.hpp"
#include "common/json/decode.hpp"
#include "common/json/writer.hpp"

namespace cadentia::config {
namespace json = common::json;
namespace fs = std::filesystem;
using error::CadentiaError;
using text::display_path;

// Declared in Config's own namespace and outside the unnamed one, where argument-dependent lookup
// can find it.
json::Status read_value(json::Reader& in, Config& config);

namespace {

CadentiaError config_error(std::string text) { return CadentiaError{error::Config{std::move(text)}}; }

// Returns a view into the argument, which must outlive it; blank text gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  // The last index is inclusive, hence the 1: `  /data ` has first 2 and last 6, so 5 characters
  // are kept.
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::expected<fs::path, CadentiaError> config_path() {
  auto home = cadentia_home();
  if (!home) return std::unexpected(std::move(home.error()));
  return *home / "config.json";
}

// Unset paths are left out of the file, so they go on following the home folder after a save.
std::string config_text(const Config& config) {
  json::Writer out(json::Layout::kPretty);
  out.begin_object();
  out.member("config_version", config.config_version);
  out.member("sources", config.sources);
  out.member_if_present("graph", config.graph);
  out.member_if_present("playlists_dir", config.playlists_dir);
  out.end_object();
  return out.take();
}

std::expected<void, CadentiaError> replace_config(const fs::path& target, const std::string& text) {
  const fs::path name = target.filename();
  if (!text::is_valid_utf8(name.native())) return std::unexpected(config_error(fmt::format("bad config path {}", display_path(target))));
  if (!target.has_parent_path()) return std::unexpected(config_error(fmt::format("no parent for {}", display_path(target))));
  // For config.json and process 4242 the names tried are .config.json.tmp.4242, then
  // .config.json.tmp.4242.1 and so on. The process id keeps two running processes from choosing
  // the same name.
  const std::string base = fmt::format(".{}.tmp.{}", name.native(), ::getpid());
  const auto names = [&base](unsigned attempt) { return attempt == 0 ? base : fmt::format("{}.{}", base, attempt); };
  auto replaced = common::fs::replace_file(target, text, names, common::fs::Durability::kDurable);
  if (replaced) return {};
  const auto& failure = replaced.error();
  if (failure.step == common::fs::ReplaceError::Step::kRename)
    return std::unexpected(config_error(fmt::format("rename into {}: {}", display_path(target), failure.code.message())));
  // When no temporary path is reported, the message names the first one that would be tried.
  const fs::path temp = failure.temp_path.empty() ? target.parent_path() / base : failure.temp_path;
  return std::unexpected(config_error(fmt::format("write {}: {}", display_path(temp), failure.code.message())));
}

// A setting is used as written: a relative one is not joined to the home folder.
fs::path resolved_or_home(const std::optional<std::string>& setting, const fs::path& home, const char* default_name) {
  return setting ? fs::path(*setting) : home / default_name;
}

}  // namespace

// Only the version must be present; a missing member of the others keeps its default.
json::Status read_value(json::Reader& in, Config& config) {
  return json::Fields("Config")
      .required("config_version", config.config_version)
      .defaulted("sources", config.sources)
      .defaulted("graph", config.graph)
      .defaulted("playlists_dir", config.playlists_dir)
      .read(in);
}

std::expected<fs::path, CadentiaError> cadentia_home() {
  // A value that is blank or not valid UTF-8 is passed over in favour of HOME. Only CADENTIA_HOME
  // is trimmed.
  if (const char* value = std::getenv("CADENTIA_HOME"); value != nullptr && text::is_valid_utf8(value)) {
    const std::string_view trimmed = trim(value);
    if (!trimmed.empty()) return fs::path(std::string(trimmed));
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && text::is_valid_utf8(home))
    return fs::path(home) / ".cadentia";
  return std::unexpected(config_error("cannot resolve the cadentia home dir: neither CADENTIA_HOME nor HOME is set"));
}

std::expected<Config, CadentiaError> Config::load() {
  auto path = config_path();
  if (!path) return std::unexpected(std::move(path.error()));
  struct stat info;
  // Lets the first run work without a file; one that is found but cannot be read or parsed is an
  // error, not a default.
  if (::stat(path->c_str(), &info) != 0) return Config{};
  auto text = common::fs::read_file(*path);
  if (!text) return std::unexpected(config_error(fmt::format("read {}: {}", display_path(*path), text.error().message())));
  if (!text::is_valid_utf8(*text))
    return std::unexpected(config_error(fmt::format("read {}: stream did not contain valid UTF-8", display_path(*path))));
  auto config = json::decode<Config>(*text);
  if (!config) return std::unexpected(config_error(fmt::format("parse {}: {}", display_path(*path), config.error().message())));
  return std::move(*config);
}

std::expected<void, CadentiaError> Config::save() const {
  auto path = config_path();
  if (!path) return std::unexpected(std::move(path.error()));
  const fs::path dir = path->parent_path();
  std::error_code ec;
  // Succeeds when the folder already exists, so only a real failure sets the error code.
  if (!dir.empty()) fs::create_directories(dir, ec);
  if (ec) return std::unexpected(config_error(fmt::format("create {}: {}", display_path(dir), ec.message())));
  return replace_config(*path, config_text(*this));
}

std::expected<Config::AddedSource, CadentiaError> Config::add_source(const fs::path& path) {
  std::error_code ec;
  // Resolves links and dot segments and needs the path to exist, so different spellings of one
  // folder give the same stored text.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec)
    return std::unexpected(config_error(fmt::format("source directory {} does not exist or is unreadable: {}",
                                                    display_path(path), ec.message())));
  if (!fs::is_directory(canonical, ec))
    return std::unexpected(config_error(fmt::format("source path {} is not a directory", display_path(canonical))));
  std::string text = display_path(canonical);
  if (std::find(sources.begin(), sources.end(), text) != sources.end()) return AddedSource{std::move(text), false};
  sources.push_back(text);
  // Keeps the saved list independent of the order in which folders were added.
  std::sort(sources.begin(), sources.end());
  return AddedSource{std::move(text), true};
}

// Matches the text as given as well as its canonical form, so a source whose folder is gone from
// disk can still be removed by its stored text.
bool Config::remove_source(const fs::path& path) {
  const std::string given = display_path(path);
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  const std::optional<std::string> canonical_text = ec ? std::nullopt : std::optional(display_path(canonical));
  // An empty canonical_text equals no string, so only the given text counts when the path cannot
  // be resolved.
  return std::erase_if(sources, [&](const std::string& s) { return s == given || s == canonical_text; }) > 0;
}

// The home folder is resolved first, so its failure is returned even when a graph path is set.
std::expected<fs::path, CadentiaError> Config::resolved_graph() const {
  auto home = cadentia_home();
  if (!home) return std::unexpected(std::move(home.error()));
  return resolved_or_home(graph, *home, "music.omb");
}

std::expected<fs::path, CadentiaError> Config::resolved_playlists_dir() const {
  auto home = cadentia_home();
  if (!home) return std::unexpected(std::move(home.error()));
  return resolved_or_home(playlists_dir, *home, "playlists");
}

}  // namespace cadentia::config
