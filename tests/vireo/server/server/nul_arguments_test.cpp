// Every argument naming a path, a repository, a login or a revision refuses a NUL byte, at which
// the system, git's command line or a URL would cut the text short, before the tool does anything.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "vireo/github/github_test_server.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/scripted_client.hpp"
#include "vireo/support/tool_call.hpp"

namespace vireo::server::server {
namespace {

// The stand-in GitHub API answers whatever reaches it, so that a request the check let through
// shows up in its log instead of leaving the machine.
class NulArguments : public github::testing::GithubServerTest {
 protected:
  // A server with every tool that takes a path or a name: the GitHub and screening tools, and
  // the workspace tools of `workspace`.
  static std::shared_ptr<McpServer> server_with(workspace::Workspace workspace, const std::string& root) {
    const cadentia::testing::ScopedEnv token("GITHUB_TOKEN", "t");
    auto options = ServerOptions::from_manifest(nullptr, "test").with_workspace(std::move(workspace));
    options = std::move(options).with_static_source_roots({root});
    options.builtins.github = true;
    options.builtins.screen_stargazers = true;
    options.default_repo = [] { return std::optional<std::string>("o/r"); };
    auto server = McpServer::create(std::move(options));
    EXPECT_TRUE(server.has_value());
    return *server;
  }
};

TEST_F(NulArguments, EveryPathOrNameArgumentRefusesIt) {
  cadentia::testing::TempDir dir;
  cadentia::testing::write_file(dir.path() / "src/a.txt", "alpha\n");
  const std::string root = (dir.path() / "src").string();
  const auto local = server_with(workspace::Workspace::local(dir.path() / "src"), root);
  const auto hosted = server_with(workspace::Workspace::github(dir.path() / "ws"), root);
  const struct {
    const McpServer* server;
    const char* tool;
    const char* arguments;
    const char* field;
  } cases[] = {
      {local.get(), "read_source", R"({"file_path":"a.txt\u0000/../../secret.txt"})", "file_path"},
      {local.get(), "read_source", R"({"file_path":"a.txt","rev":"HEAD\u0000"})", "rev"},
      {local.get(), "list_source", R"({"path":"pkg\u0000/../.."})", "path"},
      {local.get(), "list_source", R"({"glob":"*\u0000.txt"})", "glob"},
      {local.get(), "grep", R"({"pattern":"a","glob":"*.txt\u0000"})", "glob"},
      {local.get(), "set_root_dir", R"({"path":"src\u0000/.."})", "path"},
      {local.get(), "set_root_dir", R"({"path":"src","revs":["HEAD","v1\u0000"]})", "revs"},
      {hosted.get(), "repo_management", R"({"name":"o/r\u0000/../x"})", "name"},
      {hosted.get(), "repo_management", R"({"name":"o/r","revs":["main\u0000"]})", "revs"},
      {local.get(), "github_api", R"({"path":"pulls\u0000/../../users"})", "path"},
      {local.get(), "github_api", R"({"path":"pulls","repo_name":"o/r\u0000x"})", "repo_name"},
      {local.get(), "github_issues", R"({"number":1,"repo_name":"o/r\u0000x"})", "repo_name"},
      {local.get(), "screen_stargazers", R"({"repo":"o/r\u0000x"})", "repo"},
      {local.get(), "screen_stargazers", R"({"users":"alice,bo\u0000b"})", "users"},
  };
  test_support::ToolCaller caller;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_NE(c.server->tools().find(c.tool), nullptr) << c.tool;
    const auto result = caller.call(*c.server, c.tool, test_support::json(c.arguments));
    // The source and workspace tools answer with a protocol error, the typed tools with an error
    // result; both name the field.
    const std::string said = result ? test_support::text_of(*result) : result.error().message;
    if (result) {
      EXPECT_TRUE(result->is_error);
    }
    EXPECT_TRUE(said.ends_with(std::string("`") + c.field + "` must not hold a NUL byte")) << said;
  }
  EXPECT_TRUE(server_->targets().empty());
}

}  // namespace
}  // namespace vireo::server::server
