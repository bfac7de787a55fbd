/*
 * Loads skill files from disk, either one by path or the `.md` files directly inside a directory.
 * A file is opened, measured, read and checked for UTF-8 before parse_skill sees it, and the skill
 * then gets the provenance the caller passed in. load_skill_from_file returns a fault to its
 * caller, while load_skills_from_dir goes through load_entry, which logs the fault, records it in
 * the result and lets the listing go on.
 */
#include "vireo/server/skills/skill_loader.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/fs/read_file.hpp"
#include "common/text/display_path.hpp"
#include "common/text/utf8.hpp"
#include "vireo/log/emit.hpp"

namespace vireo::server::skills {
namespace {

namespace fs = std::filesystem;
using common::text::display_path;

constexpr std::string_view kLoaderTarget = "vireo::server::skills";

std::unexpected<SkillError> io_error(const fs::path& path, std::string error) {
  return std::unexpected(SkillError{Io{path, std::move(error)}});
}

std::expected<std::string, SkillError> read_skill_text(const fs::path& path) {
  auto file = common::fs::RegularFile::open(path, common::fs::Links::kFollow);
  if (!file) return io_error(path, file.error().message());
  const auto info = file->info();
  if (!info) return io_error(path, info.error().message());
  const auto size = static_cast<std::uint64_t>(info->st_size);
  // Checked before reading, so that a file already too large is not pulled into memory. A file of
  // exactly kHardSkillBytes passes.
  if (size > kHardSkillBytes) return std::unexpected(SkillError{TooLarge{path, size, kHardSkillBytes}});
  auto text = file->read_rest();
  if (!text) return io_error(path, text.error().message());
  // The file may have grown since its size was read.
  if (text->size() > kHardSkillBytes) return std::unexpected(SkillError{TooLarge{path, text->size(), kHardSkillBytes}});
  if (!common::text::is_valid_utf8(*text)) return io_error(path, "stream did not contain valid UTF-8");
  return *std::move(text);
}

void warn_entry_unreadable(const fs::path& dir, const std::error_code& error, LoadedSkills& loaded) {
  log::warn(kLoaderTarget, "failed to read directory entry; skipping",
            {{"dir", display_path(dir)}, {"error", error.message()}});
  loaded.warnings.push_back({dir, "failed to read directory entry: " + error.message()});
}

void load_entry(const fs::path& path, const SkillProvenance& provenance, LoadedSkills& loaded) {
  auto skill = load_skill_from_file(path, provenance);
  if (skill) {
    loaded.skills.push_back(*std::move(skill));
    return;
  }
  // The same text goes to the log and to the warnings, which finalise passes on in the
  // ResolvedRegistry.
  const std::string message = skill.error().message();
  log::warn(kLoaderTarget, "failed to load skill; skipping", {{"path", display_path(path)}, {"error", message}});
  loaded.warnings.push_back({path, message});
}

}  // namespace

std::expected<Skill, SkillError> load_skill_from_file(const fs::path& path, const SkillProvenance& provenance) {
  const auto text = read_skill_text(path);
  if (!text) return std::unexpected(text.error());
  // Only logged: the skill still loads and no ParseWarning is recorded. The check precedes
  // parsing, so a long file can log this and then fail.
  if (text->size() > kSoftSkillBytes) {
    log::warn(kLoaderTarget, "skill exceeds the soft size limit; consider splitting",
              {{"path", display_path(path)},
               {"bytes", fmt::format("{}", text->size())},
               {"soft_limit", fmt::format("{}", kSoftSkillBytes)}});
  }
  auto skill = parse_skill(*text, path);
  if (!skill) return std::unexpected(std::move(skill.error()));
  skill->provenance = provenance;
  return skill;
}

std::expected<LoadedSkills, SkillError> load_skills_from_dir(const fs::path& dir, const SkillProvenance& provenance) {
  std::error_code error;
  // A missing path, or one that is no directory, counts as a layer without skills; a directory
  // that exists but cannot be opened fails as Io just below.
  if (!fs::is_directory(fs::status(dir, error))) return LoadedSkills{};
  fs::directory_iterator entries(dir, error);
  if (error) return io_error(dir, error.message());
  LoadedSkills loaded;
  // After a failed increment the iterator equals the end, so the loop stops with `error` still
  // holding the cause; skills loaded so far are kept.
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::path path = entries->path();
    // The match is case-sensitive and looks at the last extension alone: `a.md` loads, `a.MD` and
    // `a.md.bak` do not, nor does a file named just `.md`.
    if (path.extension() == ".md") load_entry(path, provenance, loaded);
  }
  // An entry that cannot be read ends the listing: the iterator cannot step past it.
  if (error) warn_entry_unreadable(dir, error, loaded);
  return loaded;
}

}  // namespace vireo::server::skills
