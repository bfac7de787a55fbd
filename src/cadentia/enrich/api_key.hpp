#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::enrich {

// Where a Last.fm API key may come from, besides an explicit one and the library root.
struct KeySources {
  std::optional<std::string> environment;  // LASTFM_API_KEY; none when unset or not UTF-8
  std::filesystem::path current_dir;        // its .env is consulted first
  std::optional<std::filesystem::path> home;  // the application home; none when unresolvable
};

// The sources of this process: its environment, working folder and application home.
KeySources process_key_sources();

// The key in one .env file (name=value lines, "export " prefix and one pair of matching quotes
// allowed, later lines win), trimmed; nothing when the file is missing, unreadable, not UTF-8,
// or has no non-empty LASTFM_API_KEY.
std::optional<std::string> key_in_env_file(const std::filesystem::path& path);

// The Last.fm API key, trimmed: the explicit key, else LASTFM_API_KEY, else the .env files of
// the working folder, the library root and the application home, first non-empty one wins.
// Fails with Enrich "no LASTFM_API_KEY — ..." when there is none. The key is never shown.
[[nodiscard]] std::expected<std::string, error::CadentiaError> api_key(
    const std::filesystem::path& library_root, const std::optional<std::string>& explicit_key,
    const KeySources& sources = process_key_sources());

// Where the configuration display would find a key: "env: LASTFM_API_KEY", ".env (current dir)"
// or "~/.cadentia/.env"; nothing when none of them has one. Never contains the key.
std::optional<std::string> api_key_source(const KeySources& sources = process_key_sources());

}  // namespace cadentia::enrich
