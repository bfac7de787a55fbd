/*
 * Gathers skills from bundled texts, pack directories and one project directory, and merges them
 * into a single map by name. The calls run in order: create stores the host's texts, with_manifest
 * checks which directories exist and records them, and finalise parses and loads the layers before
 * merging. with_manifest and finalise consume the registry they are called on and carry its state
 * over into the returned value. A fault in a bundled text or in opening a directory stops
 * finalise, while a single bad file in a directory becomes a warning in the ResolvedRegistry.
 */
#include "vireo/server/skills/registry.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "common/text/utf8.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace vireo::server::skills {
namespace {

namespace fs = std::filesystem;
using common::text::debug_quoted;

constexpr std::string_view kTarget = "vireo::server::skills";

// A path that is missing or cannot be examined counts as no directory, since status then reports
// another type instead of throwing; symbolic links are followed.
bool is_existing_directory(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(fs::status(path, ignored));
}

// The directory a manifest's relative paths start from.
fs::path base_dir(const fs::path& manifest_path) {
  if (manifest_path.empty()) return ".";
  return manifest_path.parent_path();
}

// Only the last extension is dropped: /srv/app.yaml gives /srv/app.skills and a.b.yaml gives
// a.b.skills. A path without a file name gives manifest.skills.
fs::path project_dir_of(const fs::path& manifest_path) {
  const std::string stem =
      manifest_path.filename().empty() ? "manifest" : common::text::lossy_utf8(manifest_path.stem().native());
  return base_dir(manifest_path) / (stem + ".skills");
}

fs::path resolve_entry(const std::string& entry, const fs::path& base) {
  if (entry.starts_with('/')) return entry;
  if (entry.starts_with("~/")) {
    // substr(2) removes the slash too, for appending an absolute path would replace HOME. With
    // HOME unset the entry falls through and is taken literally below the base directory.
    if (const char* home = std::getenv("HOME")) return fs::path(home) / entry.substr(2);
  }
  return base / entry;
}

std::expected<std::vector<Skill>, SkillError> parse_bundled(const Registry::Bundled& bundled) {
  std::vector<Skill> skills;
  for (const auto& [key, text] : bundled) {
    auto skill = parse_skill(text, fmt::format("<bundled:{}>", key));
    if (!skill) return std::unexpected(SkillError{BundledMalformed{key, skill.error().message()}});
    // Merge goes by the frontmatter name, not by the key, so the two must agree for the key to
    // identify the skill.
    if (skill->frontmatter.name != key) {
      return std::unexpected(SkillError{BundledMalformed{
          key, fmt::format("frontmatter name {} does not match the bundled key {}", debug_quoted(skill->frontmatter.name),
                           debug_quoted(key))}});
    }
    skill->provenance = SkillProvenance{SkillProvenance::Bundled{}};
    skills.push_back(*std::move(skill));
  }
  return skills;
}

// The skills of the directory `dir`, its warnings appended to `warnings`.
std::expected<std::vector<Skill>, SkillError> load_layer(const fs::path& dir, const SkillProvenance& provenance,
                                                         std::vector<ParseWarning>& warnings) {
  auto loaded = load_skills_from_dir(dir, provenance);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  warnings.insert(warnings.end(), loaded->warnings.begin(), loaded->warnings.end());
  return std::move(loaded->skills);
}

// Applies skills layer after layer, each replacing any earlier skill of its name.
class Merge {
 public:
  void apply(std::vector<Skill>& layer) {
    for (auto& skill : layer) {
      // Name and provenance are copied before the move empties the skill. A name repeated within
      // one layer follows the same rule: the later skill wins and both enter the history.
      const std::string name = skill.frontmatter.name;
      history_[name].push_back(skill.provenance);
      by_name_.insert_or_assign(name, std::move(skill));
    }
  }

  void log_replacements() const {
    for (const auto& [name, offered] : history_) {
      if (offered.size() < 2) continue;
      std::vector<std::string> candidates;
      // Candidates appear in the order applied, lowest precedence first, so the winner is the last
      // of them. at() below finds the name because apply writes both maps together.
      for (const auto& provenance : offered) candidates.push_back(format_provenance(provenance));
      log::info(kTarget, "skill resolved across multiple layers",
                {{"skill", name},
                 {"candidates", manifest::quoted_list(candidates)},
                 {"winner", format_provenance(by_name_.at(name).provenance)}});
    }
  }

  void warn_past_session_limit() const {
    // Only bodies that survived the merge count, without their frontmatter. A total of exactly
    // 65536 passes silently; 65537 warns.
    std::uint64_t total = 0;
    for (const auto& [name, skill] : by_name_) total += skill.body.size();
    if (total <= kSessionSkillBytes) return;
    log::warn(kTarget, "total resolved skill body size exceeds session limit; consider trimming or splitting skills",
              {{"total_bytes", fmt::format("{}", total)},
               {"limit", fmt::format("{}", kSessionSkillBytes)},
               {"skill_count", fmt::format("{}", by_name_.size())}});
  }

  // Empties the map that the two logging methods read, so it has to come after them.
  std::map<std::string, Skill> take() && { return std::move(by_name_); }

 private:
  std::map<std::string, Skill> by_name_;
  std::map<std::string, std::vector<SkillProvenance>> history_;
};

}  // namespace

// include_bundled_ stays false here, so a registry finalised without with_manifest resolves to no
// skills even if texts were given.
Registry Registry::create(Bundled bundled, std::shared_ptr<SkillPredicateEvaluator> evaluator) {
  Registry registry;
  registry.bundled_ = std::move(bundled);
  registry.evaluator_ = std::move(evaluator);
  return registry;
}

std::expected<Registry, SkillError> Registry::with_manifest(const manifest::Manifest& manifest) && {
  const fs::path base = base_dir(manifest.path);
  // A missing project directory is normal and leaves project_dir_ unset, whereas a missing pack
  // directory below is an error.
  if (fs::path project = project_dir_of(manifest.path); is_existing_directory(project)) project_dir_ = std::move(project);
  if (!manifest.skills) return std::move(*this);
  for (const auto& entry : *manifest.skills) {
    const auto* text = std::get_if<std::string>(&entry);
    if (text == nullptr) {
      // An entry that is no string asks for the bundled skills. Its place in the list has no
      // effect, as they are merged beneath the packs anyway.
      include_bundled_ = true;
      continue;
    }
    fs::path resolved = resolve_entry(*text, base);
    if (!is_existing_directory(resolved)) return std::unexpected(SkillError{PathNotFound{*text, std::move(resolved)}});
    packs_.push_back({std::move(resolved), *text});
  }
  return std::move(*this);
}

std::expected<ResolvedRegistry, SkillError> Registry::finalise() && {
  std::vector<Skill> bundled;
  if (include_bundled_) {
    auto parsed = parse_bundled(bundled_);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    bundled = *std::move(parsed);
  }
  ResolvedRegistry resolved;
  // Layers are kept apart until they are all loaded: warnings follow manifest order, while merging
  // needs the reverse.
  std::vector<std::vector<Skill>> packs;
  for (const auto& pack : packs_) {
    auto skills = load_layer(pack.dir, SkillProvenance{SkillProvenance::Pack{pack.dir}}, resolved.warnings);
    if (!skills) return std::unexpected(std::move(skills.error()));
    packs.push_back(*std::move(skills));
  }
  std::vector<Skill> project;
  if (project_dir_) {
    auto skills = load_layer(*project_dir_, SkillProvenance{SkillProvenance::Project{}}, resolved.warnings);
    if (!skills) return std::unexpected(std::move(skills.error()));
    project = *std::move(skills);
  }
  Merge merge;
  merge.apply(bundled);
  // Later applications win, so packs go in backwards. With packs a and b both offering x, b is
  // applied first and a replaces it; a project skill x would then replace that.
  for (auto pack = packs.rbegin(); pack != packs.rend(); ++pack) merge.apply(*pack);
  merge.apply(project);
  merge.log_replacements();
  merge.warn_past_session_limit();
  resolved.by_name = std::move(merge).take();
  resolved.evaluator = std::move(evaluator_);
  return resolved;
}

}  // namespace vireo::server::skills
