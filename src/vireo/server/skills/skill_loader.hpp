#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "vireo/server/skills/skill.hpp"
#include "vireo/server/skills/skill_provenance.hpp"

namespace vireo::server::skills {

// Skill files larger than this still load, with a warning.
inline constexpr std::uint64_t kSoftSkillBytes = 4096;
// Skill files larger than this are refused unread.
inline constexpr std::uint64_t kHardSkillBytes = 16384;

// One load failure that did not stop loading.
struct ParseWarning {
  std::filesystem::path path;  // the file, or the directory for an unreadable entry
  std::string message;
};

struct LoadedSkills {
  std::vector<Skill> skills;
  std::vector<ParseWarning> warnings;
};

// Reads the skill file at `path` (a FIFO or a device is refused without blocking) and parses
// it. Fails with Io, with TooLarge past kHardSkillBytes (the size comes from the file's
// metadata, so nothing is read), or with the parse error; warns past kSoftSkillBytes.
[[nodiscard]] std::expected<Skill, SkillError> load_skill_from_file(const std::filesystem::path& path,
                                                                  const SkillProvenance& provenance);

// Loads every file with the extension "md" directly inside `dir`, in the listing's order; a
// file that fails is logged and becomes a warning. A missing directory, or a path that is no
// directory, gives nothing; a listing that cannot be opened fails with Io.
[[nodiscard]] std::expected<LoadedSkills, SkillError> load_skills_from_dir(const std::filesystem::path& dir,
                                                                         const SkillProvenance& provenance);

}  // namespace vireo::server::skills
