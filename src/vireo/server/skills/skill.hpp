#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vireo/server/skills/skill_provenance.hpp"

namespace vireo::server::skills {

struct GraphPropertyCheck {
  std::string node_type;
  std::string prop_name;
};

// The conditions under which a skill is served; an absent field states no condition.
struct AppliesWhen {
  std::optional<std::vector<std::string>> graph_has_node_type;
  std::optional<GraphPropertyCheck> graph_has_property;
  std::optional<std::string> tool_registered;
  std::optional<std::string> extension_enabled;
};

struct SkillFrontmatter {
  std::string name;
  std::string description;
  std::optional<std::map<std::string, std::string>> applies_to;  // component to version requirement
  std::vector<std::string> references_tools;
  std::vector<std::string> references_arguments;
  std::vector<std::string> references_properties;
  bool auto_inject_hint = true;
  std::optional<AppliesWhen> applies_when;
};

// One skill: a plain value; it keeps no file path.
struct Skill {
  SkillFrontmatter frontmatter;
  std::string body;  // the markdown after the frontmatter, byte for byte
  SkillProvenance provenance;
};

// The kinds of SkillError; paths are shown in display form.
struct Io {
  std::filesystem::path path;
  std::string error;
};
struct MissingFrontmatter {
  std::filesystem::path path;
};
struct InvalidYaml {
  std::filesystem::path path;
  std::string message;
};
struct MissingField {
  std::filesystem::path path;
  std::string field;
};
struct TooLarge {
  std::filesystem::path path;
  std::uint64_t size;
  std::uint64_t limit;
};
struct PathNotFound {
  std::string configured;  // the manifest's entry as written
  std::filesystem::path resolved;
};
struct BundledMalformed {
  std::string key;
  std::string message;
};
struct ManifestLoad {
  std::filesystem::path path;
  std::string message;
};

// Why a skill, a skill directory or the skill layers could not be read.
class SkillError {
 public:
  using Kind = std::variant<Io, MissingFrontmatter, InvalidYaml, MissingField, TooLarge, PathNotFound,
                            BundledMalformed, ManifestLoad>;
  explicit SkillError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  // The display text, e.g. "skill at a.md is missing required frontmatter field `name`".
  std::string message() const;

 private:
  Kind kind_;
};

// Splits the skill `text` into its frontmatter, read into the record, and its body. `path`
// names the text's origin in errors only. The result has the default provenance; the caller
// sets it. Reads nothing from disk and logs nothing.
[[nodiscard]] std::expected<Skill, SkillError> parse_skill(std::string_view text, const std::filesystem::path& path);

}  // namespace vireo::server::skills
