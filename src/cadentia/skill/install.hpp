#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::skill {

// What an installation wrote and which placeholders it filled.
struct InstallReport {
  std::filesystem::path skill_file;
  std::optional<std::string> library_root;  // the first configured source, when one was
  std::optional<std::string> cli_path;      // the command-line program, when it could be named
};

// The skills folder of the agent's MCP client: `.claude/skills` under HOME; a Config error when
// HOME is unset or not UTF-8.
[[nodiscard]] std::expected<std::filesystem::path, error::CadentiaError> default_skills_root();

// Writes the filled skill as `<skills_root>/cadentia-playlist/SKILL.md`, creating the folders.
// An existing file is refused unless `force`, before anything is written; the new file
// replaces the old one whole through a temporary file beside it. Errors are Config errors.
[[nodiscard]] std::expected<InstallReport, error::CadentiaError> install_skill(const std::filesystem::path& skills_root,
                                                                               bool force);

}  // namespace cadentia::skill
