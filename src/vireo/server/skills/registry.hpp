#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json/value.hpp"
#include "vireo/server/skills/skill.hpp"
#include "vireo/server/skills/skill_loader.hpp"

namespace vireo::server::manifest {
struct Manifest;
}

namespace vireo::server::skills {

// Past this many body bytes in all, the resolved skills draw a warning (all are kept).
inline constexpr std::uint64_t kSessionSkillBytes = 65536;

// One clause of `applies_when`; it borrows its texts from the skill.
struct GraphHasNodeType {
  std::span<const std::string> node_types;
};
struct GraphHasProperty {
  std::string_view node_type;
  std::string_view prop_name;
};
struct ToolRegistered {
  std::string_view name;
};
struct ExtensionEnabled {
  std::string_view key;
};
using SkillPredicate = std::variant<GraphHasNodeType, GraphHasProperty, ToolRegistered, ExtensionEnabled>;

enum class PredicateOutcome { kHolds, kFails, kUndecided };

// Decides the graph clauses for a host, from whatever thread installs the prompts.
class SkillPredicateEvaluator {
 public:
  virtual ~SkillPredicateEvaluator() = default;
  // Yes, no, or nothing when the host cannot tell.
  virtual std::optional<bool> evaluate(const SkillPredicate& clause) = 0;
};

// Whether a skill is served, and the labels of the clauses that kept it from being served.
struct AppliesWhenOutcome {
  bool served = true;
  std::vector<std::string> suppressed_by;
};

// The layers merged by name. Fixed once built; safe to read from several threads.
struct ResolvedRegistry {
  std::vector<ParseWarning> warnings;  // in load order
  std::map<std::string, Skill> by_name;
  std::shared_ptr<SkillPredicateEvaluator> evaluator;  // may be null

  // Decides one clause; `extensions` is the manifest's extensions object, or null pointer.
  PredicateOutcome dispatch_clause(const SkillPredicate& clause, const std::set<std::string>& tools,
                                   const common::json::Value* extensions) const;
  // Decides every clause of `skill`'s applies_when in field order; a skill not served is logged.
  AppliesWhenOutcome evaluate_applies_when(const Skill& skill, const std::set<std::string>& tools,
                                           const common::json::Value* extensions) const;
};

// The skill layers of a server before they are loaded: the host's bundled texts, the pack
// directories the manifest names and the project directory beside the manifest.
class Registry {
 public:
  // Key and skill text of each bundled skill, in the host's order.
  using Bundled = std::vector<std::pair<std::string, std::string>>;
  struct Pack {
    std::filesystem::path dir;  // resolved
    std::string entry;          // the manifest's entry as written
  };

  static Registry create(Bundled bundled, std::shared_ptr<SkillPredicateEvaluator> evaluator);
  // Finds the project directory `<stem>.skills` beside the manifest and resolves its `skills`
  // entries ("~/" through HOME, others against the manifest's directory). Fails with
  // PathNotFound at the first entry that is no directory.
  [[nodiscard]] std::expected<Registry, SkillError> with_manifest(const manifest::Manifest& manifest) &&;
  // Parses the bundled texts (when the manifest asked for them), loads the packs and the project
  // directory and merges them: project over the first pack over later packs over bundled.
  [[nodiscard]] std::expected<ResolvedRegistry, SkillError> finalise() &&;

  bool include_bundled() const { return include_bundled_; }
  const std::vector<Pack>& packs() const { return packs_; }
  const std::optional<std::filesystem::path>& project_dir() const { return project_dir_; }

 private:
  Bundled bundled_;
  bool include_bundled_ = false;
  std::vector<Pack> packs_;
  std::optional<std::filesystem::path> project_dir_;
  std::shared_ptr<SkillPredicateEvaluator> evaluator_;
};

}  // namespace vireo::server::skills
