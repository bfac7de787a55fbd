/*
 * Checks the probes that look further into a person's repositories and a README. The fixture's
 * server answers from a Json script that a test fills and hands over with set_script before it
 * calls the probe; afterwards the test compares the result and, where it matters, the requests the
 * server recorded. The trimming of README text is tested directly on strings, without the server.
 */
#include "vireo/screening/probes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vireo/screening/screening_server.hpp"

namespace vireo::screening {
namespace probes_test {

using test_server::Json;

class Probes : public test_server::ScreeningServerTest {};

RepoLite repo_in(std::string name, std::optional<std::string> language, bool fork = false) {
  RepoLite repo;
  repo.name = std::move(name);
  repo.language = std::move(language);
  repo.fork = fork;
  return repo;
}

UserProfile profile_with(std::vector<RepoLite> repos) {
  UserProfile profile;
  // The login becomes the owner in the request path, so it must agree with the /repos/dev/ paths
  // in the scripts.
  profile.login = "dev";
  profile.repos = std::move(repos);
  return profile;
}

std::string lines_of(std::size_t count, const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += fmt::format("{}{}\n", text, i);
  return out;
}

std::string repeated(std::size_t count, const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += line + '\n';
  return out;
}

TEST_F(Probes, ColocationSkipsForksAndOtherLanguagesWithoutRequests) {
  // Forks are passed over even in a stack language; the originals below are passed over for a
  // language outside the stack, none at all or an empty one.
  const UserProfile forks = profile_with({repo_in("a", "Rust", true), repo_in("b", "Rust", true)});
  const UserProfile others = profile_with({repo_in("a", "Go"), repo_in("b", std::nullopt), repo_in("c", "")});
  EXPECT_EQ(probe_colocation(forks, {"Rust"}), 0u);
  EXPECT_EQ(probe_colocation(others, {"Rust", "C"}), 0u);
  EXPECT_TRUE(server_->targets().empty());
}

TEST_F(Probes, ColocationProbesAtMostSixRepositories) {
  std::vector<RepoLite> repos;
  // Each original is followed by a fork, so the expected r0 to r5 show that forks do not use up
  // the limit of six. The lower-case "rust" also shows that the language is matched without regard
  // to case.
  for (int i = 0; i < 8; ++i) {
    repos.push_back(repo_in(fmt::format("r{}", i), "rust"));
    repos.push_back(repo_in(fmt::format("fork{}", i), "Rust", true));
  }
  Json script = Json::object();
  // All eight have an answer that would count, so a missing limit would give 8 instead of 6.
  for (int i = 0; i < 8; ++i) on(script, fmt::format("/repos/dev/r{}/languages", i), Json{{"Rust", 10}});
  server_->set_script(script);
  EXPECT_EQ(probe_colocation(profile_with(repos), {"Rust"}), 6u);
  EXPECT_EQ(server_->targets(), (std::vector<std::string>{"/repos/dev/r0/languages", "/repos/dev/r1/languages",
                                                           "/repos/dev/r2/languages", "/repos/dev/r3/languages",
                                                           "/repos/dev/r4/languages", "/repos/dev/r5/languages"}));
}

TEST_F(Probes, ColocationCountsRepositoriesListingTheWholeStack) {
  // Two of the five count: xyz, where the extra Z does no harm, and why, in lower case. The others
  // lack Y, answer with an array instead of an object, or fail with 404.
  Json script = Json::object();
  on(script, "/repos/dev/xyz/languages", Json{{"X", 5}, {"Y", 3}, {"Z", 1}});
  on(script, "/repos/dev/xz/languages", Json{{"X", 5}, {"Z", 1}});
  on(script, "/repos/dev/why/languages", Json{{"x", 5}, {"y", 3}});
  on(script, "/repos/dev/list/languages", Json::array({"X", "Y"}));
  on(script, "/repos/dev/gone/languages", Json{{"message", "Not Found"}}, 404);
  server_->set_script(script);
  const UserProfile profile = profile_with(
      {repo_in("xyz", "X"), repo_in("xz", "x"), repo_in("why", "Y"), repo_in("list", "X"), repo_in("gone", "Y")});
  EXPECT_EQ(probe_colocation(profile, {"X", "Y"}), 2u);
  // One stack language as the repository's own is enough for a request, and an answer of the wrong
  // shape does not stop the next one.
  EXPECT_EQ(server_->targets().size(), 5u);
}

TEST(ReadmeGist, KeepsProseLinesWithinTheLimits) {
  const std::string marker = "\u2026 (README truncated)";
  const std::string long_line(1300, 'x');
  const std::string hundred(100, 'a');
  struct Case {
    const char* name;
    std::string body;
    std::string gist;
  };
  // The marker appears only when text is left out. Twelve lines of 100 bytes make exactly 1200
  // without their newlines and pass whole; of fourteen, the thirteenth crosses the limit and is
  // still kept, and the marker replaces the last. A single line of 1300 bytes is likewise kept
  // uncut. Dropped lines leave no gap, and neither a carriage return nor the final newline stays
  // in the gist.
  const Case cases[] = {
      {"25 short lines", lines_of(25, "line ") + "more\n", lines_of(25, "line ") + marker},
      {"24 short lines", lines_of(24, "line "), lines_of(24, "line ").substr(0, lines_of(24, "line ").size() - 1)},
      {"a 1300-byte line", long_line + "\nafter\n", long_line + "\n" + marker},
      {"exactly 1200 bytes", repeated(12, hundred), repeated(12, hundred).substr(0, 12 * 101 - 1)},
      {"just over 1200 bytes", repeated(14, hundred), repeated(13, hundred) + marker},
      {"badges, images and HTML",
       "<p align=\"center\">\n  ![logo](logo.png)\n[![CI](https://img.shields.io/x.svg)](ci)\n\n<!-- note -->\n"
       "[build badge](x)\n   \n",
       ""},
      {"indentation kept", "Intro\n    indented code\n    <div>\r\nend\r\n", "Intro\n    indented code\nend"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readme_gist(c.body), c.gist);
  }
}

TEST_F(Probes, ReadmeFetchesTheGistFromTheDownloadAddress) {
  Json script = Json::object();
  // The space and the # are percent-encoded in the request path, while the slash between owner and
  // name stays. The download address points back to the test server.
  on(script, "/repos/o%20w/r%23/readme", Json{{"download_url", base() + "/o/r/HEAD/README.md"}});
  on_text(script, "/o/r/HEAD/README.md", "# Title\n![badge](b.svg)\n  Some prose.\n");
  server_->set_script(script);
  const auto gist = fetch_readme("o w/r#");
  ASSERT_TRUE(gist.has_value()) << gist.error();
  EXPECT_EQ(*gist, "# Title\n  Some prose.");
  // The gist already proves that the download took place, so the loop only has to find that
  // request and check its headers: a user agent, but no authorization.
  for (const auto& request : server_->requests()) {
    if (request["path"] == "/o/r/HEAD/README.md") {
      EXPECT_EQ(request["headers"]["user-agent"], "vireo");
      EXPECT_FALSE(request["headers"].contains("authorization"));
    }
  }
}

TEST_F(Probes, ReadmeFailures) {
  struct Case {
    const char* name;
    Json readme;  // the answer of the README request
    int readme_status;
    Json download;  // the answer of the download, a full server answer
    std::string error;
  };
  // Cases that reach the download use this address on the test server; the last case names another
  // host and is refused, with the address in the error.
  const std::string raw = base() + "/o/r/HEAD/README.md";
  const Case cases[] = {
      {"REST error", Json{{"message", "Not Found"}}, 404, Json::object(), "Not found: repos/o/r/readme"},
      {"no download_url", Json{{"name", "README.md"}}, 200, Json::object(), "no README found"},
      {"download_url not a text", Json{{"download_url", nullptr}}, 200, Json::object(), "no README found"},
      {"not an object", Json::array({raw}), 200, Json::object(), "no README found"},
      {"500 download", Json{{"download_url", raw}}, 200, Json{{"status", 500}, {"body", "oops"}},
       "README fetch error: HTTP status 500"},
      {"invalid UTF-8", Json{{"download_url", raw}}, 200, Json{{"base64", "aGk//g=="}},
       "README decode error: the body is not valid UTF-8"},
      {"off the raw-content endpoint", Json{{"download_url", "https://elsewhere.invalid/README.md"}}, 200,
       Json::object(),
       "README fetch error: refusing to download https://elsewhere.invalid/README.md: not under the raw-content "
       "endpoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json script = Json::object();
    on(script, "/repos/o/r/readme", c.readme, c.readme_status);
    // Written straight into the script because the case holds a full answer with its own status or
    // body. The base64 form can carry bytes that are not valid UTF-8, which a JSON text cannot. In
    // cases that fail earlier the empty object goes unused.
    script["GET /o/r/HEAD/README.md"] = c.download;
    server_->set_script(script);
    const auto gist = fetch_readme("o/r");
    ASSERT_FALSE(gist.has_value());
    EXPECT_EQ(gist.error(), c.error);
  }
}

}  // namespace probes_test
}  // namespace vireo::screening
