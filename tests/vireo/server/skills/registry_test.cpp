/*
 * Resolves skills from three layers, bundled texts, the packs a manifest lists and a project
 * directory beside the manifest, and then decides whether a skill is served. The helper resolve
 * chains create, with_manifest and finalise, and stops at the first error. Fixture files are
 * written before that chain runs, since the result reflects what is on disk. Merges, the size
 * warning and suppressions are checked through captured log events. The clause tests skip the
 * layers and call a ResolvedRegistry directly.
 */
#include "vireo/server/skills/registry.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cadentia/support/temp_dir.hpp"
#include "common/text/display_path.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace vireo::server::skills {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;
using common::json::Value;
using common::text::display_path;
using log::Level;
using manifest::BundledMarker;
using manifest::Manifest;

constexpr const char* kMerged = "skill resolved across multiple layers";
constexpr const char* kSuppressed = "skill suppressed by applies_when predicates";

// `extra` is placed inside the frontmatter, right before the closing fence, so a non-empty value
// must end with a newline or the fence would join its last line.
std::string layer_skill(const std::string& name, const std::string& body = "", const std::string& extra = "") {
  return fmt::format("---\nname: {}\ndescription: d\n{}---\n{}", name, extra, body);
}

// The manifest file itself need not exist; its path supplies the directory for relative pack
// entries and the stem of the project directory's name. A null `skills` stands for a manifest
// without that key.
Manifest manifest_at(const fs::path& path, std::optional<manifest::SkillsSource> skills) {
  Manifest m;
  m.path = path;
  m.skills = std::move(skills);
  return m;
}

// An error can come from either step: with_manifest failures are passed on here, and finalise
// failures are returned as they are. The registry is moved because finalise is called on an
// rvalue.
std::expected<ResolvedRegistry, SkillError> resolve(const Manifest& m, Registry::Bundled bundled = {}) {
  auto registry = Registry::create(std::move(bundled), nullptr).with_manifest(m);
  if (!registry) return std::unexpected(registry.error());
  return std::move(*registry).finalise();
}

// The text of field `name` of the only event with `message`; empty when there is none.
std::string field_of(const log::testing::ScopedCapture& capture, std::string_view message, std::string_view name) {
  for (const auto& event : capture.events()) {
    if (event.message != message) continue;
    for (const auto& field : event.fields) {
      if (field.name == name) return field.text;
    }
  }
  return "";
}

// Sets HOME for the test's life, or unsets it, and puts the old value back.
class ScopedHome {
 public:
  explicit ScopedHome(const char* value) {
    // Copy the text before changing HOME, because a later setenv or unsetenv may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv("HOME")) old_ = old;
    value != nullptr ? setenv("HOME", value, 1) : unsetenv("HOME");
  }
  ~ScopedHome() { old_ ? setenv("HOME", old_->c_str(), 1) : unsetenv("HOME"); }

 private:
  // Empty means HOME was unset at construction, so the destructor unsets it again; a HOME set to
  // an empty string is kept as a value.
  std::optional<std::string> old_;
};

TEST(Registry, LayersMergeByName) {
  TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "cadentia_mcp.skills" / "s.md", layer_skill("shared", "project"));
  write_file(root / "p1" / "s.md", layer_skill("shared", "pack one"));
  write_file(root / "p1" / "only.md", layer_skill("only_p1"));
  write_file(root / "p2" / "s.md", layer_skill("shared", "pack two"));
  // The stem `cadentia_mcp` ties this manifest to the cadentia_mcp.skills directory. Packs listed
  // earlier outrank later ones, so the copies of `shared` rank project, p1, p2, bundled from
  // strongest to weakest.
  const Manifest m = manifest_at(root / "cadentia_mcp.yaml", manifest::SkillsSource{BundledMarker{}, "p1", "p2"});

  log::testing::ScopedCapture capture;
  const auto resolved = resolve(m, {{"shared", layer_skill("shared", "bundled")}});
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  EXPECT_EQ(resolved->by_name.size(), 2u);
  EXPECT_EQ(resolved->by_name.at("shared").body, "project");
  EXPECT_EQ(format_provenance(resolved->by_name.at("only_p1").provenance), "pack:" + display_path(root / "p1"));
  EXPECT_EQ(field_of(capture, kMerged, "skill"), "shared");
  // Candidates run from weakest to strongest, the reverse of the manifest's pack order, so p2
  // comes before p1 and the winner is last.
  EXPECT_EQ(field_of(capture, kMerged, "candidates"),
            fmt::format(R"(["bundled", "pack:{}", "pack:{}", "project"])", display_path(root / "p2"),
                        display_path(root / "p1")));
  EXPECT_EQ(field_of(capture, kMerged, "winner"), "project");
  // `only_p1` lives in one layer and must not log a merge, so one event is expected for the two
  // skills.
  EXPECT_EQ(capture.count(Level::kInfo, kMerged), 1u);
}

TEST(Registry, Table) {
  TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "p1" / "s.md", layer_skill("shared", "pack one"));
  write_file(root / "p2" / "s.md", layer_skill("shared", "pack two"));
  write_file(root / "a_file", "x");
  write_file(root / "serve.skills" / "t.md", layer_skill("project_skill"));
  // This directory is literally named `~`. With HOME unset the entry `~/skills` is not expanded
  // and resolves under the manifest's directory, where this skill is found.
  write_file(root / "~" / "skills" / "h.md", layer_skill("from_tilde"));
  const Registry::Bundled bundled = {{"bundled_skill", layer_skill("bundled_skill")}};
  struct Case {
    const char* name;
    Manifest manifest;
    const char* home;
    std::string outcome;  // the skill names and their layers, or the error
  };
  // The bundled skill is offered to every row but joins only through BundledMarker: the row
  // without a skills key yields just the project skill. No x.skills directory lies beside x.yaml,
  // so those rows show packs alone.
  const Case cases[] = {
      {"two packs: the first wins", manifest_at(root / "x.yaml", manifest::SkillsSource{"p1", "p2"}), nullptr,
       "shared=pack one"},
      {"no skills key: no bundled skill, still the project", manifest_at(root / "serve.yaml", std::nullopt), nullptr,
       "project_skill=project"},
      {"bundled marker", manifest_at(root / "none.yaml", manifest::SkillsSource{BundledMarker{}}), nullptr,
       "bundled_skill=bundled"},
      {"HOME set", manifest_at(root / "x.yaml", manifest::SkillsSource{"~/skills"}), "/home/a",
       "skill path \"~/skills\" (resolved to /home/a/skills) does not exist or is not a directory"},
      {"HOME unset", manifest_at(root / "x.yaml", manifest::SkillsSource{"~/skills"}), nullptr, "from_tilde=pack"},
      {"an entry naming a file", manifest_at(root / "x.yaml", manifest::SkillsSource{"a_file"}), nullptr,
       fmt::format("skill path \"a_file\" (resolved to {}) does not exist or is not a directory",
                   display_path(root / "a_file"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedHome home(c.home);
    const auto resolved = resolve(c.manifest, bundled);
    std::string outcome;
    if (!resolved) outcome = resolved.error().message();
    // On failure the loop runs over an empty map, leaving the error message as the outcome.
    for (const auto& [name, skill] : resolved ? resolved->by_name : std::map<std::string, Skill>{}) {
      const std::string layer = format_provenance(skill.provenance);
      // Pack provenance holds the temporary path, so the row shows the skill's body instead, or
      // `pack` when the body is empty: `shared=pack one`, `from_tilde=pack`.
      outcome += name + "=" + (layer.starts_with("pack:") ? (skill.body.empty() ? "pack" : skill.body) : layer);
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(Registry, ProjectDirectoryBesideTheManifest) {
  TempDir dir;
  const Manifest m = manifest_at(dir.path() / "cadentia_mcp.yaml", manifest::SkillsSource{});
  {
    log::testing::ScopedCapture capture;
    const auto registry = Registry::create({}, nullptr).with_manifest(m);
    ASSERT_TRUE(registry.has_value());
    // An absent project directory is normal: it gives no error and no log event.
    EXPECT_FALSE(registry->project_dir());
    EXPECT_TRUE(capture.events().empty());
  }
  write_file(dir.path() / "cadentia_mcp.skills" / "p.md", layer_skill("p"));
  // The registry is built again because the directory was created after the first one had looked
  // for it.
  const auto resolved = resolve(m);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  EXPECT_EQ(format_provenance(resolved->by_name.at("p").provenance), "project");
}

TEST(Registry, BundledFaults) {
  const Manifest m = manifest_at("m.yaml", manifest::SkillsSource{BundledMarker{}});
  // The map key `b` and the frontmatter name `a` disagree, which fails the whole resolution and
  // not just that skill.
  const auto mismatch = resolve(m, {{"b", layer_skill("a")}});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(),
            "bundled skill `b` is malformed: frontmatter name \"a\" does not match the bundled key \"b\"");
  const auto broken = resolve(m, {{"b", "no frontmatter"}});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(),
            "bundled skill `b` is malformed: skill at <bundled:b> is missing the `---` YAML frontmatter delimiter at "
            "the start of the file");
}

TEST(Registry, WarnsPastTheSessionLimitAndKeepsEverySkill) {
  const Manifest m = manifest_at("m.yaml", manifest::SkillsSource{BundledMarker{}});
  log::testing::ScopedCapture capture;
  // Bodies alone are counted: 40000 + 30000 = 70000 bytes, over the 65536 limit although neither
  // passes it by itself. Both also exceed the 16384 byte limit of skill files, which does not stop
  // bundled texts.
  const auto resolved = resolve(m, {{"a", layer_skill("a", std::string(40000, 'a'))},
                                    {"b", layer_skill("b", std::string(30000, 'b'))}});
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  EXPECT_EQ(resolved->by_name.size(), 2u);
  const char* warning = "total resolved skill body size exceeds session limit; consider trimming or splitting skills";
  EXPECT_EQ(field_of(capture, warning, "total_bytes"), "70000");
  EXPECT_EQ(field_of(capture, warning, "limit"), "65536");
  EXPECT_EQ(field_of(capture, warning, "skill_count"), "2");
}

// Answers every graph clause with one fixed answer.
class FixedEvaluator : public SkillPredicateEvaluator {
 public:
  explicit FixedEvaluator(std::optional<bool> answer) : answer_(answer) {}
  std::optional<bool> evaluate(const SkillPredicate&) override { return answer_; }

 private:
  std::optional<bool> answer_;
};

TEST(Clauses, Table) {
  const std::set<std::string> tools = {"cypher_query"};
  // `on` holds a key spelled `a.b`, while `nested` holds `a` containing `b`. Together they show
  // that an extension name is looked up whole and not split at dots.
  const Value on = Value::object({{"cypher_recipes", Value::boolean(true)}, {"a.b", Value::boolean(true)}});
  const Value text = Value::object({{"cypher_recipes", Value::string("x")}});
  const Value zero = Value::object({{"cypher_recipes", Value::from_u64(0)}});
  const Value off = Value::object({{"cypher_recipes", Value::boolean(false)}});
  const Value null = Value::object({{"cypher_recipes", Value()}});
  const Value nested = Value::object({{"a", Value::object({{"b", Value::boolean(true)}})}});
  const std::vector<std::string> types = {"Track"};
  struct Case {
    const char* name;
    SkillPredicate clause;
    const Value* extensions;
    // An inner empty optional installs an evaluator that gives no answer. Both that and having no
    // evaluator lead to kUndecided for graph clauses.
    std::optional<std::optional<bool>> evaluator;  // none: no evaluator
    PredicateOutcome outcome;
  };
  using enum PredicateOutcome;
  // An extension counts as enabled unless it is absent, null or false, so the string and even the
  // number zero hold.
  const Case cases[] = {
      {"true", ExtensionEnabled{"cypher_recipes"}, &on, std::nullopt, kHolds},
      {"a string", ExtensionEnabled{"cypher_recipes"}, &text, std::nullopt, kHolds},
      {"zero", ExtensionEnabled{"cypher_recipes"}, &zero, std::nullopt, kHolds},
      {"false", ExtensionEnabled{"cypher_recipes"}, &off, std::nullopt, kFails},
      {"null", ExtensionEnabled{"cypher_recipes"}, &null, std::nullopt, kFails},
      {"absent key", ExtensionEnabled{"cypher_recipes"}, &nested, std::nullopt, kFails},
      {"no extensions", ExtensionEnabled{"cypher_recipes"}, nullptr, std::nullopt, kFails},
      {"dotted key whole", ExtensionEnabled{"a.b"}, &on, std::nullopt, kHolds},
      {"dotted key not a path", ExtensionEnabled{"a.b"}, &nested, std::nullopt, kFails},
      {"registered tool", ToolRegistered{"cypher_query"}, nullptr, std::nullopt, kHolds},
      {"unknown tool", ToolRegistered{"x"}, nullptr, std::nullopt, kFails},
      {"no evaluator", GraphHasNodeType{types}, nullptr, std::nullopt, kUndecided},
      {"evaluator yes", GraphHasNodeType{types}, nullptr, std::optional<bool>{true}, kHolds},
      {"evaluator no", GraphHasProperty{"Track", "bpm"}, nullptr, std::optional<bool>{false}, kFails},
      {"evaluator unsure", GraphHasProperty{"Track", "bpm"}, nullptr, std::optional<bool>{}, kUndecided},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResolvedRegistry registry;
    if (c.evaluator) registry.evaluator = std::make_shared<FixedEvaluator>(*c.evaluator);
    EXPECT_EQ(registry.dispatch_clause(c.clause, tools, c.extensions), c.outcome);
  }
}

TEST(Clauses, AppliesWhen) {
  const std::set<std::string> tools = {"cypher_query"};
  // No evaluator is set, so graph clauses stay undecided, and an undecided clause suppresses the
  // skill just as a failed one does.
  const ResolvedRegistry registry;
  const auto skill_with = [](const std::string& when) {
    auto skill = parse_skill(layer_skill("s", "", when), "s.md");
    EXPECT_TRUE(skill.has_value()) << skill.error().message();
    return *skill;
  };
  {
    log::testing::ScopedCapture capture;
    const auto outcome = registry.evaluate_applies_when(
        skill_with("applies_when: {graph_has_node_type: [T], tool_registered: x, extension_enabled: e}\n"), tools,
        nullptr);
    EXPECT_FALSE(outcome.served);
    // Evaluation does not stop at the first unmet clause: the undecided graph clause and the two
    // failed ones are all listed.
    const std::vector<std::string> labels = {"graph_has_node_type: [\"T\"]", "tool_registered: x",
                                             "extension_enabled: e"};
    EXPECT_EQ(outcome.suppressed_by, labels);
    EXPECT_EQ(capture.count(Level::kInfo, kSuppressed), 1u);
    EXPECT_EQ(field_of(capture, kSuppressed, "suppressed_by"),
              R"(["graph_has_node_type: [\"T\"]", "tool_registered: x", "extension_enabled: e"])");
  }
  log::testing::ScopedCapture capture;
  for (const char* when : {"", "applies_when: {}\n", "applies_when: {tool_registered: cypher_query}\n"}) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(registry.evaluate_applies_when(skill_with(when), tools, nullptr).served);
  }
  const auto property = registry.evaluate_applies_when(
      skill_with("applies_when: {graph_has_property: {node_type: Track, prop_name: bpm}}\n"), tools, nullptr);
  EXPECT_EQ(property.suppressed_by, std::vector<std::string>{"graph_has_property: Track.bpm"});
  // This capture also spans the three served skills above, so a count of one shows that serving
  // logs no suppression.
  EXPECT_EQ(capture.count(Level::kInfo, kSuppressed), 1u);
}

}  // namespace
}  // namespace vireo::server::skills
