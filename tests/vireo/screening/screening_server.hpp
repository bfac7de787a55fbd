#pragma once
// The stand-in GitHub server for the screening tests: the REST base and the raw-content
// endpoint both point at it, and scripts are built up answer by answer.
#include <gtest/gtest.h>

#include <cstddef>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vireo/github/github_test_server.hpp"
#include "vireo/screening/raw_content.hpp"

namespace vireo::screening::test_server {

using Json = nlohmann::json;

class ScreeningServerTest : public github::testing::GithubServerTest {
 protected:
  void SetUp() override {
    GithubServerTest::SetUp();
    replace_raw_content_base_for_tests(server_->base());
  }

  static std::string base() { return server_->base(); }

  // Answers GET `target` (path and query) with `json`, status `status` and `headers`.
  static void on(Json& script, const std::string& target, Json json, int status = 200, Json headers = Json::object()) {
    script["GET " + target] = Json{{"status", status}, {"json", std::move(json)}, {"headers", std::move(headers)}};
  }
  // Answers GET `target` with the text `body`.
  static void on_text(Json& script, const std::string& target, std::string body, int status = 200) {
    script["GET " + target] = Json{{"status", status}, {"body", std::move(body)}};
  }

  // The requests seen whose target matches `pattern` whole.
  static std::vector<std::string> seen(const std::string& pattern) {
    const std::regex wanted(pattern);
    std::vector<std::string> found;
    for (const auto& target : server_->targets()) {
      if (std::regex_match(target, wanted)) found.push_back(target);
    }
    return found;
  }
};

// A repository element of GitHub's repository list.
inline Json repo_json(const std::string& name, const std::string& language, std::uint64_t stars = 0,
                      const std::string& description = "") {
  Json repo{{"name", name}, {"fork", false}, {"language", language}, {"stargazers_count", stars},
            {"pushed_at", "2026-03-01T00:00:00Z"}, {"topics", Json::array()}};
  if (!description.empty()) repo["description"] = description;
  return repo;
}

}  // namespace vireo::screening::test_server
