#pragma once
// Environment files: lines of NAME=value applied to the process environment, where variables
// already set always win. These functions change the process environment, which is not
// thread-safe: the boot calls them before it starts any thread.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vireo::server::env {

// Sets each NAME=value assignment of `text` that the environment does not hold yet: lines split
// at LF (CR LF alike), trimmed of Unicode white space, "#" lines and lines without "=" or name
// skipped, name and value split at the first "=" and trimmed, one pair of matching quotes around
// the value removed. One leading byte-order mark is dropped; a line holding a NUL is skipped.
void apply_env_text(std::string_view text);

// The whole file at `path` as UTF-8 text, or the reading error's text (the platform's, or
// "stream did not contain valid UTF-8").
[[nodiscard]] std::expected<std::string, std::string> read_env_text(const std::filesystem::path& path);

// Applies the file at `path`; when it cannot be read, logs a WARN under vireo::server::env and
// applies nothing.
void apply_env_file(const std::filesystem::path& path);

}  // namespace vireo::server::env
