#pragma once
// The stand-in GitHub API for the client tests: github_test_server.py on 127.0.0.1 with a
// throw-away certificate, and the client pointed at it with a sleeper that records its waits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cadentia/support/loopback_https.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "test_data_dir.hpp"
#include "vireo/github/client.hpp"

namespace vireo::github::testing {

class GithubTestServer {
 public:
  GithubTestServer()
      : process_(dir_.path(),
                 std::filesystem::path(CADENTIA_TEST_DATA_DIR).parent_path() / "vireo/github/github_test_server.py",
                 {file("script.json"), file("requests.log")}) {
    set_script(nlohmann::json::object());
  }

  std::filesystem::path ca_bundle() const { return process_.ca_bundle(); }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port()); }
  int port() const { return process_.port(); }

  // Replaces the script (see github_test_server.py), with gates of its own, and forgets the
  // requests seen so far.
  void set_script(nlohmann::json script) {
    script["_epoch"] = ++epoch_;
    cadentia::testing::write_file(file("script.json"), script.dump());
    cadentia::testing::write_file(file("requests.log"), "");
  }
  // The requests seen since the last set_script, in order.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> seen;
    std::istringstream lines(cadentia::testing::read_file(file("requests.log")));
    for (std::string line; std::getline(lines, line);) seen.push_back(nlohmann::json::parse(line));
    return seen;
  }
  // The request targets (path and query) seen since the last set_script.
  std::vector<std::string> targets() const {
    std::vector<std::string> seen;
    for (const auto& request : requests()) seen.push_back(request["target"].get<std::string>());
    return seen;
  }

  // Points the client at this server (or `base` instead); the retry waits go to `waits`.
  void use(std::vector<long>& waits, std::optional<std::string> base = std::nullopt) const {
    replace_client_for_tests(ClientSettings{base.value_or(this->base()), ca_bundle()},
                             [&waits](std::chrono::milliseconds wait) { waits.push_back(wait.count()); });
  }

 private:
  std::string file(const char* name) const { return (dir_.path() / name).string(); }

  cadentia::testing::TempDir dir_;
  cadentia::testing::LoopbackHttps process_;
  int epoch_ = 0;
};

// One server for every test of a suite, with the client pointed at it before each test.
class GithubServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<GithubTestServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { server_->use(waits_); }
  // Later calls must not record into this test's list.
  void TearDown() override {
    replace_client_for_tests(ClientSettings{server_->base(), server_->ca_bundle()}, [](std::chrono::milliseconds) {});
  }

  static std::unique_ptr<GithubTestServer> server_;
  std::vector<long> waits_;
};
inline std::unique_ptr<GithubTestServer> GithubServerTest::server_;

}  // namespace vireo::github::testing
