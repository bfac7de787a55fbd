#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::config {

// The application home: CADENTIA_HOME (trimmed) when set and not blank, else
// $HOME/.cadentia. Never creates it. Fails with a Config error when neither is usable.
[[nodiscard]] std::expected<std::filesystem::path, error::CadentiaError> cadentia_home();

// The user's configuration, <home>/config.json. Editing operations never save.
struct Config {
  struct AddedSource {
    std::string path;  // the canonical path text
    bool added = false;  // false when it was already listed
  };

  std::uint32_t config_version = 1;
  std::vector<std::string> sources;  // canonical folder paths, sorted by bytes, no duplicates
  std::optional<std::string> graph;  // absent: <home>/music.omb
  std::optional<std::string> playlists_dir;  // absent: <home>/playlists

  // The configuration on disk, or the defaults when there is no file (nothing written).
  [[nodiscard]] static std::expected<Config, error::CadentiaError> load();
  // Replaces <home>/config.json (exclusive temporary file, fsync, rename).
  [[nodiscard]] std::expected<void, error::CadentiaError> save() const;
  // Adds the canonical form of the folder `path`; fails when it cannot be resolved or is
  // not a folder.
  [[nodiscard]] std::expected<AddedSource, error::CadentiaError> add_source(const std::filesystem::path& path);
  // Removes entries equal to `path` as given or to its canonical form; whether any went.
  bool remove_source(const std::filesystem::path& path);
  [[nodiscard]] std::expected<std::filesystem::path, error::CadentiaError> resolved_graph() const;
  [[nodiscard]] std::expected<std::filesystem::path, error::CadentiaError> resolved_playlists_dir() const;

  bool operator==(const Config&) const = default;
};

}  // namespace cadentia::config
