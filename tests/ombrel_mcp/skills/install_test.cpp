/*
 * Runs install_skills against small servers built for each test and looks at what it leaves
 * behind: prompts, tool descriptions, log events and, for a bad path, an error. A test writes a
 * manifest and any skill files to a temporary directory, registers tools on a server, builds a
 * graph state and then installs. That order matters, since the conditions and the hints depend on
 * the tools and the graph present at that moment. A log capture has to be alive before the
 * install, or the events it is asked about are gone.
 */
#include "ombrel_mcp/skills/install.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "common/json/value.hpp"
#include "common/text/display_path.hpp"
#include "common/text/utf8.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/server/server/prompts.hpp"

namespace ombrel_mcp::skills {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;
using common::json::Value;
using tools::ActiveGraph;
using tools::GraphState;
using vireo::server::manifest::Manifest;
using vireo::server::server::McpServer;

// Holds one node of each type that the code skills ask for; the music graph below holds neither.
constexpr std::string_view kCodeGraph = "CREATE (:Function {id: 'm.f', name: 'f'}), (:Class {id: 'm.A', name: 'A'})";
constexpr std::string_view kMusicGraph = "CREATE (:Track {title: 'Song', energy: 0.5})";
constexpr const char* kSuppressed = "skill suppressed by applies_when predicates";

// The graph tools a graph server registers whatever its graph holds, and the code tools.
const std::vector<std::string> kGraphTools = {"cypher_query", "graph_overview", "grep", "read_source", "list_source"};
const std::vector<std::string> kCodeTools = {"explore", "read_code_source"};

// A state whose active graph is the one `cypher` writes; no graph for an empty text.
GraphState state_with(std::string_view cypher) {
  GraphState state = GraphState::create(std::nullopt);
  if (cypher.empty()) return state;
  ActiveGraph active;
  active.graph.graph = tools::testing::graph_from(cypher);
  state.active().update([&](std::optional<ActiveGraph>& slot) { slot = std::move(active); });
  return state;
}

// The manifest at `dir`/`name` with `yaml`, loaded as the boot loads it.
Manifest manifest_in(const fs::path& dir, std::string_view yaml, std::string_view name = "graph.yaml") {
  // With the default name, the project layer is the directory graph.skills beside the manifest;
  // tests that write project skills count on that pairing.
  write_file(dir / name, std::string(yaml));
  auto loaded = vireo::server::manifest::load(dir / name);
  // EXPECT and not ASSERT, because a failing ASSERT returns without a value and so does not
  // compile in a function with a result.
  EXPECT_TRUE(loaded.has_value());
  return *std::move(loaded);
}

// A server of `manifest` holding the tools `names` (each with a one-line description).
std::shared_ptr<McpServer> server_with(const Manifest& manifest, const std::vector<std::string>& names) {
  auto server = *McpServer::create(vireo::server::server::ServerOptions::from_manifest(&manifest, "srv"));
  for (const auto& name : names) {
    // Keeps a tool the server already has, with its own description, and lets callers pass lists
    // that overlap.
    if (server->tools().find(name) != nullptr) continue;
    vireo::server::server::Tool tool;
    tool.name = name;
    tool.description = name + " does its job.";
    tool.input_schema = std::make_shared<const Value>(Value::object());
    server->tools().add_route(vireo::server::server::ToolRoute{std::move(tool), [](const auto&) {
      return std::expected<vireo::server::server::CallToolResult, vireo::protocol::ErrorObject>(
          vireo::server::server::CallToolResult::text(""));
    }});
  }
  return server;
}

std::set<std::string> prompt_names(const McpServer& server) {
  std::set<std::string> names;
  for (const auto* prompt : server.prompts().prompts()) names.insert(prompt->name);
  return names;
}

// The `field` of every event with `message`, keyed by the event's `skill` field.
std::map<std::string, std::string> fields_by_skill(const vireo::log::testing::ScopedCapture& capture,
                                                   std::string_view message, std::string_view field) {
  std::map<std::string, std::string> found;
  for (const auto& event : capture.events()) {
    if (event.message != message) continue;
    // Fresh for every event, so a missing field is stored as "" and does not inherit the last
    // event's value. A second event for the same skill overwrites the first in the map.
    std::string skill, value;
    for (const auto& f : event.fields) {
      if (f.name == "skill") skill = f.text;
      if (f.name == field) value = f.text;
    }
    found[skill] = value;
  }
  return found;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The false passed to the install leaves the recipe skill out, so each case splits twelve skills
// between served and suppressed: nine and three on the code graph, five and seven in the other
// two. The case without a graph registers the code tools and still loses their skills, which shows
// that the graph decides, not the tool.
TEST(InstallSkills, GraphClausesFollowTheGraphActiveAtInstall) {
  const std::string node_types = R"(["graph_has_node_type: [\"Function\", \"Class\"]"])";
  struct Case {
    const char* name;
    std::string_view graph;
    std::vector<std::string> tools;
    std::set<std::string> served;
    std::map<std::string, std::string> suppressed_by;
  };
  const std::set<std::string> always = {"cypher_query", "graph_overview", "grep", "read_source", "list_source"};
  std::set<std::string> code = always;
  code.insert({"read_code_source", "explore", "code_graph_analysis", "code_graph_views"});
  const std::map<std::string, std::string> tool_gated = {
      {"save_graph", R"(["tool_registered: save_graph"])"},
      {"github_issues", R"(["tool_registered: github_issues"])"},
      {"repo_management", R"(["tool_registered: repo_management"])"}};
  auto graph_gated = tool_gated;
  for (const char* skill : {"read_code_source", "explore", "code_graph_analysis", "code_graph_views"}) {
    graph_gated[skill] = node_types;
  }
  const Case cases[] = {
      {"a code graph", kCodeGraph, joined(kGraphTools, kCodeTools), code, tool_gated},
      {"a music graph", kMusicGraph, kGraphTools, always, graph_gated},
      {"no graph yet, as a workspace server boots", "", joined(kGraphTools, kCodeTools), always, graph_gated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Manifest manifest = manifest_in(dir.path(), "skills: true\n");
    auto server = server_with(manifest, c.tools);
    vireo::log::testing::ScopedCapture capture;
    ASSERT_TRUE(install_skills(*server, manifest, state_with(c.graph), false).has_value());
    EXPECT_EQ(prompt_names(*server), c.served);
    EXPECT_EQ(fields_by_skill(capture, kSuppressed, "suppressed_by"), c.suppressed_by);
  }
}

// The music graph keeps the node-type condition false, so the four skills checked first depend on
// their tools alone.
TEST(InstallSkills, ToolClausesServeTheirSkillsWhenTheToolIsThere) {
  TempDir dir;
  const Manifest manifest = manifest_in(dir.path(), "skills: true\n");
  auto server = server_with(manifest, joined(kGraphTools, {"save_graph", "github_issues", "repo_management",
                                                           "list_recipe_queries", "run_recipe_query"}));
  vireo::log::testing::ScopedCapture capture;
  ASSERT_TRUE(install_skills(*server, manifest, state_with(kMusicGraph), true).has_value());
  EXPECT_EQ(capture.count(vireo::log::Level::kWarn,
                          "total resolved skill body size exceeds session limit; consider trimming or splitting skills"),
            0U)
      << "the thirteen compiled-in skills fit the session limit together";
  for (const char* name : {"save_graph", "github_issues", "repo_management", "recipe_queries"}) {
    EXPECT_TRUE(prompt_names(*server).contains(name)) << name;
  }
  const auto* prompt = server->prompts().find("grep");
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(prompt->prompt.description->starts_with("Regex text search across the configured source roots"));
}

// On a code graph with a recipe catalog, the Cypher tool gathers the hints of the four skills that
// name it, in name order; a second install adds none of them again.
TEST(InstallSkills, HintsAreAppendedOncePerSkillInNameOrder) {
  TempDir dir;
  const Manifest manifest = manifest_in(dir.path(), "skills: true\n");
  // list_recipe_queries is not registered although recipe_queries refers to it; the skill is
  // served all the same, since its condition names only run_recipe_query.
  auto server = server_with(manifest, joined(joined(kGraphTools, kCodeTools), {"run_recipe_query"}));
  const GraphState state = state_with(kCodeGraph);
  ASSERT_TRUE(install_skills(*server, manifest, state, true).has_value());
  // A copy, because the second install works on the same tool and the text before it is needed for
  // the comparison at the end.
  const std::string description = *server->tools().find("cypher_query")->tool.description;
  std::vector<std::size_t> at;
  for (const char* skill : {"code_graph_analysis", "code_graph_views", "cypher_query", "recipe_queries"}) {
    at.push_back(description.find(vireo::server::server::hint_marker(skill)));
    ASSERT_NE(at.back(), std::string::npos) << skill;
  }
  // The names above are in alphabetical order, so ascending positions mean the hints are too.
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_TRUE(description.starts_with("cypher_query does its job.\n\n<!-- mcp-skill:code_graph_analysis -->"));
  EXPECT_EQ(description.rfind("<!-- mcp-skill:"), at.back()) << "the recipe hint comes last";
  EXPECT_NE(description.find("## Methodology\n\n# Named Cypher recipe methodology"), std::string::npos);
  ASSERT_TRUE(install_skills(*server, manifest, state, true).has_value());
  EXPECT_EQ(*server->tools().find("cypher_query")->tool.description, description);
}

// A skill file whose description says which layer it sits in.
std::string layer_skill(std::string_view name, std::string_view layer) {
  // The description carries the layer, so the served prompt reveals which copy won. There is no
  // applies_when, so no condition can suppress the skill.
  return std::string("---\nname: ") + std::string(name) + "\ndescription: " + std::string(layer) + "\n---\nBody.\n";
}

// The description of the served prompt `name`.
std::string prompt_description(const McpServer& server, std::string_view name) {
  const auto* route = server.prompts().find(name);
  return route != nullptr ? route->prompt.description.value_or("(none)") : "(not served)";
}

// Two contests in one install: grep exists in the bundled and the project layer, style in both
// packs. The project copy wins the first, and the pack listed earlier in the manifest wins the
// second.
TEST(InstallSkills, ProjectAndPacksOutrankTheBundledLayerInOrder) {
  TempDir dir;
  write_file(dir.path() / "graph.skills" / "grep.md", layer_skill("grep", "project"));
  write_file(dir.path() / "first" / "style.md", layer_skill("style", "first"));
  write_file(dir.path() / "second" / "style.md", layer_skill("style", "second"));
  const Manifest manifest = manifest_in(dir.path(), "skills: [true, first, second]\n");
  auto server = server_with(manifest, kGraphTools);
  vireo::log::testing::ScopedCapture capture;
  ASSERT_TRUE(install_skills(*server, manifest, state_with(kCodeGraph), false).has_value());
  EXPECT_EQ(prompt_description(*server, "grep"), "project");
  EXPECT_EQ(prompt_description(*server, "style"), "first");
  const auto first = "pack:" + common::text::display_path(dir.path() / "first");
  const auto second = "pack:" + common::text::display_path(dir.path() / "second");
  const auto merged = "skill resolved across multiple layers";
  // Candidates run from the weakest layer to the strongest, so the winner stands last: the pack
  // listed second comes before the one listed first. The exact map also shows that skills found in
  // a single layer are not reported.
  EXPECT_EQ(fields_by_skill(capture, merged, "candidates"),
            (std::map<std::string, std::string>{{"grep", R"(["bundled", "project"])"},
                                                {"style", "[\"" + second + "\", \"" + first + "\"]"}}));
  EXPECT_EQ(fields_by_skill(capture, merged, "winner"),
            (std::map<std::string, std::string>{{"grep", "project"}, {"style", first}}));
}

// Code graph and tools would satisfy several bundled skills, so their absence comes from the
// manifest alone: bundled skills have to be asked for, the project directory does not.
TEST(InstallSkills, WithoutSkillsKeyOnlyTheProjectDirectoryIsServed) {
  TempDir dir;
  write_file(dir.path() / "graph.skills" / "house.md", layer_skill("house", "project"));
  const Manifest manifest = manifest_in(dir.path(), "name: plain\n");
  auto server = server_with(manifest, kGraphTools);
  ASSERT_TRUE(install_skills(*server, manifest, state_with(kCodeGraph), false).has_value());
  EXPECT_EQ(prompt_names(*server), (std::set<std::string>{"house"}));
}

TEST(InstallSkills, TildePathWithoutHomeIsADirectoryUnderTheManifest) {
  TempDir dir;
  write_file(dir.path() / "~" / "pack" / "tilde.md", layer_skill("tilde", "pack"));
  const Manifest manifest = manifest_in(dir.path(), "skills: ~/pack\n");
  auto server = server_with(manifest, kGraphTools);
  // HOME is removed after the manifest is loaded and before the install, the step that has to
  // resolve the path. With no home to expand to, "~" is taken as an ordinary directory name.
  const cadentia::testing::ScopedEnv no_home("HOME", nullptr);
  ASSERT_TRUE(install_skills(*server, manifest, state_with(kCodeGraph), false).has_value());
  EXPECT_EQ(prompt_names(*server), (std::set<std::string>{"tilde"}));
}

TEST(InstallSkills, AMissingPackEndsTheBootNamingTheManifest) {
  TempDir dir;
  // A plain file, so that both ways a path can fail are covered: nothing there, and something that
  // is not a directory.
  write_file(dir.path() / "not_a_dir", "x");
  for (const char* entry : {"absent", "not_a_dir"}) {
    SCOPED_TRACE(entry);
    const Manifest manifest = manifest_in(dir.path(), std::string("skills: [true, ") + entry + "]\n");
    auto server = server_with(manifest, kGraphTools);
    const auto installed = install_skills(*server, manifest, state_with(kCodeGraph), false);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(),
              "skill path \"" + std::string(entry) + "\" (resolved to " +
                  common::text::display_path(dir.path() / entry) +
                  ") does not exist or is not a directory. Declared by `skills:` in " +
                  common::text::display_path(dir.path() / "graph.yaml") +
                  ". Create the directory, or drop the entry — a skills path that is not there disables every "
                  "skill in the session, bundled ones included.");
    // The entry true comes first in the list, yet not even the bundled skills are registered: a
    // bad path leaves no partial set behind.
    EXPECT_EQ(server->prompts().size(), 0U);
  }
}

// A layer that cannot be listed disables every skill but lets the boot go on. Run as an
// unprivileged user, since root lists any directory.
TEST(InstallSkills, AnUnreadableLayerLeavesTheServerWithoutSkills) {
  TempDir dir;
  write_file(dir.path() / "graph.skills" / "house.md", layer_skill("house", "project"));
  fs::permissions(dir.path() / "graph.skills", fs::perms::none);
  const Manifest manifest = manifest_in(dir.path(), "skills: true\n");
  auto server = server_with(manifest, kGraphTools);
  const std::string before = *server->tools().find("grep")->tool.description;
  const GraphState state = state_with(kCodeGraph);
  // A child process takes the change of user, since the parent could not regain its rights after
  // setuid. Server, state and manifest are built before the fork, so the child only has to install
  // and look.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The child reports through its exit code, one number per failed step, because gtest results
    // recorded in it would never reach the parent. _exit also skips destructors, so the child does
    // not delete the temporary directory the parent still uses.
    if (setuid(65534) != 0) _exit(10);
    vireo::log::testing::ScopedCapture capture;
    // The install has to succeed here, unlike with a missing pack: the failure is reported by the
    // warning counted below.
    if (!install_skills(*server, manifest, state, false)) _exit(11);
    if (server->prompts().size() != 0) _exit(12);
    if (*server->tools().find("grep")->tool.description != before) _exit(13);
    if (capture.count(vireo::log::Level::kWarn, "skills registry build failed; skills disabled for this session") != 1) {
      _exit(14);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Given back before the exit status is checked, so a failed check does not leave a locked
  // directory for the cleanup.
  fs::permissions(dir.path() / "graph.skills", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ombrel_mcp::skills
