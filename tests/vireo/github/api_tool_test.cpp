/*
 * Calls the github_api tool through an MCP server and checks both the reply text and the requests
 * that reach a scripted GitHub server. A path is either sent as it is, when it names a top-level
 * resource, or placed under a repository, which comes from the arguments, the server's default or
 * the current directory's git remote. The JSON that comes back is pretty-printed and cut to a
 * limit. Failures reported by GitHub are ordinary replies; arguments that can't be decoded give an
 * error result.
 */
#include "vireo/github/api_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "vireo/github/github_test_server.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/tool_call.hpp"

namespace vireo::github {
namespace {

using Json = nlohmann::json;
using server::server::McpServer;

// Makes a folder outside any repository the current directory, so that no origin remote is found.
class OutsideAnyRepository {
 public:
  // `previous_` is read before the directory changes, so it holds the caller's own directory.
  OutsideAnyRepository() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  // Runs before `dir_` is destroyed, so the process has left the temporary folder by then.
  ~OutsideAnyRepository() { std::filesystem::current_path(previous_); }
  OutsideAnyRepository(const OutsideAnyRepository&) = delete;
  OutsideAnyRepository& operator=(const OutsideAnyRepository&) = delete;

 private:
  cadentia::testing::TempDir dir_;
  std::filesystem::path previous_;
};

class GithubApi : public testing::GithubServerTest {
 protected:
  // A server with the GitHub tools whose default repository is `repo`.
  static std::shared_ptr<McpServer> server_with(std::optional<std::string> repo) {
    // The variable is set just while the server is created; its scope ends on return.
    cadentia::testing::ScopedEnv token("GITHUB_TOKEN", "t");
    auto options = server::server::ServerOptions::from_manifest(nullptr, "test");
    options.builtins.github = true;
    // Captures `repo` by value, as the server calls this after the parameter is gone.
    options.default_repo = [repo] { return repo; };
    return *McpServer::create(std::move(options));
  }

  // The reply text of one github_api call (arguments as JSON text, or none).
  static std::string call(const McpServer& server, std::optional<std::string> arguments) {
    test_support::ToolCaller caller;
    // No arguments at all is passed on as nullopt, which the tool treats differently from an
    // object without `path`.
    const auto result = caller.call(server, "github_api",
                                    arguments ? std::optional(*common::json::Value::parse(*arguments)) : std::nullopt);
    EXPECT_TRUE(result.has_value());
    // Holds for failure texts too: the replies checked through this helper are not marked as
    // errors.
    EXPECT_FALSE(result->is_error);
    return test_support::text_of(*result);
  }
};

TEST_F(GithubApi, Table) {
  const auto server = server_with("o/r");
  const OutsideAnyRepository cwd;
  const std::string pretty = "{\n  \"a\": [\n    1\n  ],\n  \"b\": \"\xc3\xa9\"\n}";
  // The first segment decides where a path goes, case included: "orgs/a" passes through, "Orgs/a"
  // goes under the repository. "users" needs something after it to be top-level, while
  // "rate_limit" stands alone. One leading slash is dropped; a second one remains and makes the
  // path repository-relative. A bad `repo_name` is refused even where the path wouldn't use it.
  const struct {
    const char* name;
    std::optional<std::string> arguments;
    std::string target;  // empty: no request
    std::string reply;
  } cases[] = {
      {"repo-relative", R"({"path": "pulls?state=open"})", "/repos/o/r/pulls?state=open", pretty},
      {"one leading slash", R"({"path": "/pulls?state=open"})", "/repos/o/r/pulls?state=open", pretty},
      {"repos", R"({"path": "repos/x/y"})", "/repos/x/y", pretty},
      {"/repos", R"({"path": "/repos/x/y"})", "/repos/x/y", pretty},
      {"users alone", R"({"path": "users"})", "/repos/o/r/users", pretty},
      {"rate_limit", R"({"path": "rate_limit"})", "/rate_limit", pretty},
      {"orgs", R"({"path": "orgs/a"})", "/orgs/a", pretty},
      {"Orgs", R"({"path": "Orgs/a"})", "/repos/o/r/Orgs/a", pretty},
      {"two slashes", R"({"path": "//search/issues"})", "/repos/o/r//search/issues", pretty},
      {"a blank", R"({"path": "search/issues?q=is:open label:bug"})", "/search/issues?q=is:open%20label:bug", pretty},
      {"no arguments", std::nullopt, "/repos/o/r/", pretty},
      {"repo_name", R"({"path": "pulls", "repo_name": "x/y"})", "/repos/x/y/pulls", pretty},
      {"null fields", R"({"path": "pulls", "repo_name": null, "truncate_at": null, "other": 1})", "/repos/o/r/pulls",
       pretty},
      {"bad repo_name", R"({"path": "rate_limit", "repo_name": "a/.."})", "",
       "Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'."},
      {"truncate_at 0", R"({"path": "x", "truncate_at": 0})", "/repos/o/r/x", "\n\n... (truncated, refine your query)"},
      {"a limit inside a character", R"({"path": "x", "truncate_at": 31})", "/repos/o/r/x",
       pretty.substr(0, 30) + "\n\n... (truncated, refine your query)"},
      {"exactly the limit", R"({"path": "x", "truncate_at": 35})", "/repos/o/r/x", pretty},
  };
  // The truncation cases count on this size. The two-byte character fills bytes 30 and 31, so a
  // limit of 31 would split it and the cut moves back to 30, while a limit of 35 cuts nothing.
  ASSERT_EQ(pretty.size(), 35u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting the script also starts a new record of requests, so the targets checked below belong
    // to this case alone.
    server_->set_script({{"*", {{"json", {{"b", "\xc3\xa9"}, {"a", Json::array({1})}}}}}});
    EXPECT_EQ(call(*server, c.arguments), c.reply);
    EXPECT_EQ(server_->targets(), c.target.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.target});
  }
}

TEST_F(GithubApi, WithoutARepositoryOnlyTopLevelPathsWork) {
  const auto server = server_with(std::nullopt);
  // Without this, the remote of the checkout the tests run in could supply a repository.
  const OutsideAnyRepository cwd;
  server_->set_script({{"*", {{"json", Json::object()}}}});
  EXPECT_EQ(call(*server, R"({"path": "rate_limit"})"), "{}");
  EXPECT_EQ(call(*server, R"({"path": "pulls"})"),
            "No active repository. Pass `repo_name='org/repo'`, configure a default in the server, or run from a "
            "directory whose git remote points at github.com.");
  // The second call added no target: it ended before any request was made.
  EXPECT_EQ(server_->targets(), std::vector<std::string>{"/rate_limit"});
}

TEST_F(GithubApi, FailuresAreReplies) {
  const auto server = server_with("o/r");
  server_->set_script({{"*", {{"status", 404}}}});
  EXPECT_EQ(call(*server, R"({"path": "nope"})"), "Not found: " + server_->base() + "/repos/o/r/nope");
  test_support::ToolCaller caller;
  // `path` is required once an arguments object is given, though a call without any arguments is
  // accepted.
  const auto undecodable = caller.call(*server, "github_api", *common::json::Value::parse(R"({"repo_name": "o/r"})"));
  ASSERT_TRUE(undecodable.has_value());
  EXPECT_TRUE(undecodable->is_error);
  EXPECT_TRUE(test_support::text_of(*undecodable).starts_with("invalid arguments: ")) << test_support::text_of(*undecodable);
}

TEST_F(GithubApi, DescriptionAndSchema) {
  const auto server = server_with("o/r");
  // A reference into the server, so `server` must stay alive while it is used.
  const auto& tool = server->tools().find("github_api")->tool;
  ASSERT_TRUE(tool.description.has_value());
  // Pins the length of the description, so a changed text fails here even if the example below is
  // still in it.
  EXPECT_EQ(tool.description->size(), 416u);
  EXPECT_NE(tool.description->find("\"users/octocat\""), std::string::npos);
  const auto& schema = *tool.input_schema;
  EXPECT_EQ(*schema.find("title")->as_string(), "GithubApiArgs");
  const auto* path = schema.find("properties")->find("path");
  EXPECT_EQ(*path->find("description")->as_string(),
            "API path, with or without a leading slash. Repo-relative paths\n(e.g. \"pulls?state=open\", "
            "\"commits/abc\", \"branches\",\n\"compare/main...x\") are prefixed with /repos/<repo_name>/. Top-level\n"
            "resources (\"search/issues?q=...\", \"users/octocat\", \"repos/o/r\") pass\nthrough. A leading slash is "
            "accepted on either form \u2014 \"/repos/o/r\"\nand \"repos/o/r\" resolve identically.");
  EXPECT_EQ(*schema.find("properties")->find("truncate_at")->find("description")->as_string(),
            "Truncate response body at N chars (default 80,000).");
}

}  // namespace
}  // namespace vireo::github
