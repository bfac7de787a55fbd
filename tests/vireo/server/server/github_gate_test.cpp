/*
 * Checks when the GitHub tools are registered, depending on the builtins options and the two token
 * variables, and which log event explains their absence. The table sets the environment and starts
 * a log capture before creating a server, because the gate is evaluated and logged during
 * creation. The remaining tests look at the schemas, at the answer of a tool that has no body yet,
 * and at the tool each workspace kind adds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cadentia/support/scoped_env.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/tool_call.hpp"

namespace vireo::server::server {
namespace {

constexpr const char* kDisabledText =
    "GitHub tools disabled (default) \u2014 set `builtins.github: true` in the manifest to register github_issues / "
    "github_api / screen_stargazers.";
constexpr const char* kNoTokenText =
    "`builtins.github: true` is set but no GitHub token is reachable \u2014 github_issues / github_api tools hidden "
    "from the agent. Set GITHUB_TOKEN (env or the manifest's env_file) and restart to enable them.";

// The names of the GitHub tools on a server built under the current environment.
std::vector<std::string> github_tools_of(const McpServer& server) {
  // Names are looked up in a fixed alphabetical order, so the result compares directly with the
  // expected lists whatever the registration order is.
  std::vector<std::string> names;
  for (const char* name : {"github_api", "github_issues", "screen_stargazers"}) {
    if (server.tools().find(name) != nullptr) names.emplace_back(name);
  }
  return names;
}

TEST(GithubGate, Table) {
  const std::vector<std::string> all{"github_api", "github_issues", "screen_stargazers"};
  // An empty GITHUB_TOKEN still takes precedence: with GH_TOKEN set as well, no token is found. A
  // GITHUB_TOKEN that is not UTF-8 is passed over, and GH_TOKEN is used if it is readable.
  const struct {
    const char* name;
    bool github;
    bool screen;
    const char* github_token;  // null: unset
    const char* gh_token;
    std::vector<std::string> tools;
    const char* event;  // the one gate event, or null
  } cases[] = {
      {"off", false, true, "t", "t", {}, kDisabledText},
      {"no token", true, true, nullptr, nullptr, {}, kNoTokenText},
      {"empty GITHUB_TOKEN decides", true, true, "", "secret-gh", {}, kNoTokenText},
      {"GH_TOKEN alone", true, true, nullptr, "secret-gh", all, nullptr},
      {"GITHUB_TOKEN", true, true, "secret-github", nullptr, all, nullptr},
      {"without screening", true, false, nullptr, "secret-gh", {"github_api", "github_issues"}, nullptr},
      {"non-UTF-8 GITHUB_TOKEN", true, true, "\xff\xfe", "secret-gh", all, nullptr},
      {"non-UTF-8 both", true, true, "\xff", "\xfe", {}, kNoTokenText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cadentia::testing::ScopedEnv github_token("GITHUB_TOKEN", c.github_token);
    cadentia::testing::ScopedEnv gh_token("GH_TOKEN", c.gh_token);
    // Must exist before the server is created, or the gate event would be missed.
    log::testing::ScopedCapture capture;
    ServerOptions options = ServerOptions::from_manifest(nullptr, "test");
    options.builtins.github = c.github;
    options.builtins.screen_stargazers = c.screen;
    auto server = McpServer::create(std::move(options));
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(github_tools_of(**server), c.tools);
    std::size_t gate_events = 0;
    for (const auto& event : capture.events()) {
      // Most token values in the table contain "secret", so this search catches a token leaking
      // into a message or field. It runs before the target is checked and therefore covers the
      // captured events of other components too.
      EXPECT_EQ(event.message.find("secret"), std::string::npos) << event.message;
      for (const auto& field : event.fields) EXPECT_EQ(field.text.find("secret"), std::string::npos);
      // From here on only the two gate messages count; other events of the server are allowed and
      // skipped.
      if (event.target != "vireo::server::server") continue;
      if (event.message != kDisabledText && event.message != kNoTokenText) continue;
      ++gate_events;
      EXPECT_EQ(event.message, c.event);
      // A missing token is logged at info since the tools were asked for, while the disabled
      // default is logged at debug.
      EXPECT_EQ(event.level, c.github ? log::Level::kInfo : log::Level::kDebug);
      EXPECT_TRUE(event.fields.empty());
    }
    // Exactly one event when the tools are held back, and none when they are registered, so
    // silence and repetition both fail.
    EXPECT_EQ(gate_events, c.event ? 1U : 0U);
  }
}

TEST(GithubGate, ToolsAnswerNotBuiltYet) {
  // Without a token the tools would not be registered, and the lookups below would have nothing to
  // dereference.
  cadentia::testing::ScopedEnv github_token("GITHUB_TOKEN", "t");
  ServerOptions options = ServerOptions::from_manifest(nullptr, "test");
  options.builtins.github = true;
  auto server = McpServer::create(std::move(options));
  ASSERT_TRUE(server.has_value());
  test_support::ToolCaller caller;
  // github_api and github_issues are built: their calls reach GitHub, so only their schemas are
  // looked at here.
  for (const char* tool : {"github_api", "github_issues", "screen_stargazers"}) {
    SCOPED_TRACE(tool);
    // The chain follows the lookup result straight to its schema, so all three tools have to be
    // registered under these options.
    const auto& schema = *(*server)->tools().find(tool)->tool.input_schema;
    EXPECT_EQ(schema.find("additionalProperties"), nullptr);
    if (std::string_view(tool) == "github_api") continue;
    if (std::string_view(tool) == "github_issues") continue;
    const auto result = caller.call(**server, tool, std::nullopt);
    ASSERT_TRUE(result.has_value());
    // The call succeeds at the protocol level and carries the failure in the result: an "internal
    // error" text together with the error flag.
    EXPECT_EQ(test_support::text_of(*result), std::string("internal error: ") + tool + " is not built yet");
    EXPECT_TRUE(result->is_error) << "a tool without its body never answers as if it had run";
  }
}

// The two workspace kinds exclude each other's tool: local has set_root_dir without
// repo_management, and github has no set_root_dir.
TEST(GithubGate, LocalWorkspaceListsSetRootDir) {
  auto local = McpServer::create(
      ServerOptions::from_manifest(nullptr, "test").with_workspace(workspace::Workspace::local("/src")));
  ASSERT_TRUE(local.has_value());
  auto names = (*local)->tools().enabled_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "set_root_dir"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "repo_management"), names.end());
  auto github = McpServer::create(
      ServerOptions::from_manifest(nullptr, "test").with_workspace(workspace::Workspace::github("/ws")));
  ASSERT_TRUE(github.has_value());
  EXPECT_EQ((*github)->tools().find("set_root_dir"), nullptr);
}

}  // namespace
}  // namespace vireo::server::server
