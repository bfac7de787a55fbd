/*
 * Checks which env file is applied for a start folder and an optional manifest, and what is set
 * and logged as a result. Each case goes through check, which lays out a temporary tree, calls
 * load_env_for_mode and compares the returned path or error, the variable V and the warnings.
 * Loading changes the environment of the process, so the cases sit in two child tests that skip
 * themselves in a normal run. EnvWalk.Table starts each of them in a process of its own.
 */
#include "vireo/server/runtime/env_loading.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cadentia/support/temp_dir.hpp"
#include "common/text/display_path.hpp"
#include "vireo/support/child_process.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/manifest/manifest.hpp"

namespace vireo::server::runtime {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;
using vireo::test_support::is_child;
using vireo::test_support::run_child;

// The mode is set with chmod after writing, because the umask would otherwise strip bits such as
// the write permission for others that one case needs.
void put(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  cadentia::testing::write_file(path, text);
  ::chmod(path.c_str(), mode);
}

// Keeps an unset variable apart from one that is set to an empty text.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::string ignoring(const fs::path& path) {
  return "ignoring " + common::text::display_path(path) +
         " while walking up: not owned by the current user or writable by anyone";
}

struct Case {
  const char* name;
  // Runs after the root and its folder a exist and before the load; files elsewhere are its own to
  // create.
  std::function<void(const fs::path& root)> lay_out;
  // Has an effect only together with with_manifest, since the load otherwise gets a null manifest.
  std::optional<std::string> env_file;  // the manifest's, when the case has a manifest
  bool with_manifest = false;
  std::string start = "a";              // relative to the root
  // For an error, {} in the text stands for the root, which is known only at run time. Absent
  // means that the load succeeds and finds no file.
  std::optional<std::string> found;     // the result, relative to the root; "!" + text for an error
  std::optional<std::string> value;     // V afterwards
  std::function<std::vector<std::string>(const fs::path& root)> warnings = [](const fs::path&) {
    return std::vector<std::string>{};
  };
};

// Clears V first, so a value loaded by the case before cannot pass for the result of this one.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  ::unsetenv("V");
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "a");
  c.lay_out(root);
  manifest::Manifest manifest;
  // Nothing is written at this path. It gives the folder that a relative env_file is joined to:
  // conf/vars becomes m/conf/vars under the root.
  manifest.path = root / "m" / "workspace_mcp.yaml";
  manifest.env_file = c.env_file;
  log::testing::ScopedCapture capture;
  const auto result = load_env_for_mode(c.with_manifest ? &manifest : nullptr, root / c.start);
  if (c.found && c.found->starts_with("!")) {
    ASSERT_FALSE(result.has_value());
    // The expected text is not a compile-time constant, so fmt needs runtime() to accept it as a
    // format string.
    EXPECT_EQ(result.error(), fmt::format(fmt::runtime(c.found->substr(1)), root.string()));
  } else {
    ASSERT_TRUE(result.has_value()) << result.error();
    // Joining an absolute path to the root yields the absolute path unchanged, so the case with an
    // absolute env_file needs no branch of its own.
    EXPECT_EQ(*result, c.found ? std::optional<fs::path>(root / *c.found) : std::nullopt);
  }
  EXPECT_EQ(variable("V"), c.value);
  std::vector<std::string> logged;
  // Events are not filtered, so a message from another target or at another level fails the case.
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.target, "vireo::server::env");
    EXPECT_EQ(event.level, log::Level::kWarn);
    logged.push_back(event.message);
  }
  EXPECT_EQ(logged, c.warnings(root));
}

TEST(EnvWalkChild, Walk) {
  if (!is_child("env-walk")) GTEST_SKIP() << "run by EnvWalk.Table";
  // The walk goes up past the test's root, so a .env in the temporary folder or in / would be
  // found by the case that expects nothing.
  ASSERT_FALSE(fs::exists(fs::temp_directory_path() / ".env")) << "a .env above the test's folders";
  ASSERT_FALSE(fs::exists("/.env")) << "a .env above the test's folders";
  // The bytes ff and fe cannot occur in UTF-8, so the file exists and can be opened but fails as
  // text.
  const std::string bad_utf8 = "V=\xff\xfe\n";
  const Case cases[] = {
      {"the start's own beats its parent's",
       [](const fs::path& r) { put(r / "a/.env", "V=start"); put(r / ".env", "V=parent"); },
       {}, false, "a", "a/.env", "start"},
      {"a directory named .env is passed over",
       [](const fs::path& r) { fs::create_directories(r / "a/.env"); put(r / ".env", "V=parent"); },
       {}, false, "a", ".env", "parent"},
      {"a link to a file counts",
       [](const fs::path& r) { put(r / "real", "V=linked"); fs::create_symlink(r / "real", r / "a/.env"); },
       {}, false, "a", "a/.env", "linked"},
      {"an unreadable file stops the walk",
       [&](const fs::path& r) { put(r / "a/.env", bad_utf8); put(r / ".env", "V=parent"); },
       {}, false, "a", "a/.env", std::nullopt,
       [](const fs::path& r) {
         // The unreadable file is still returned as the one found, while V stays unset: the walk
         // does not go on to the parent's .env.
         return std::vector<std::string>{"found " + (r / "a/.env").string() +
                                         " while walking up but could not read it: stream did not contain "
                                         "valid UTF-8 — no variables applied"};
       }},
      {"a file anyone can write is passed over",
       [](const fs::path& r) { put(r / "a/.env", "V=foreign", 0666); put(r / ".env", "V=parent"); },
       {}, false, "a", ".env", "parent",
       [](const fs::path& r) { return std::vector<std::string>{ignoring(r / "a/.env")}; }},
      {"a file its group can write is applied",
       [](const fs::path& r) { put(r / "a/.env", "V=group", 0664); },
       {}, false, "a", "a/.env", "group"},
      {"nothing up to the root", [](const fs::path&) {}, {}, false, "a", std::nullopt, std::nullopt},
      {"a relative env_file is joined to the manifest's folder",
       [](const fs::path& r) { put(r / "m/conf/vars", "V=manifest"); put(r / "a/.env", "V=walk"); },
       "conf/vars", true, "a", "m/conf/vars", "manifest"},
      {"a missing env_file fails without a walk",
       [](const fs::path& r) { put(r / "a/.env", "V=walk"); },
       "nope", true, "a", "!env_file does not exist: {}/m/nope", std::nullopt},
      {"an env_file that is not UTF-8 fails",
       [&](const fs::path& r) { put(r / "m/vars", bad_utf8); },
       "vars", true, "a", "!env_file could not be read: {}/m/vars: stream did not contain valid UTF-8",
       std::nullopt},
      {"a manifest without env_file walks",
       [](const fs::path& r) { put(r / "a/.env", "V=walk"); },
       std::nullopt, true, "a", "a/.env", "walk"},
  };
  for (const auto& c : cases) check(c);
}

TEST(EnvWalkChild, AbsoluteEnvFileAndForeignOwner) {
  if (!is_child("env-walk-2")) GTEST_SKIP() << "run by EnvWalk.Table";
  // A second temporary folder outside the case's root, so the file can be found by its absolute
  // path alone.
  TempDir elsewhere;
  const fs::path absolute = elsewhere.path() / "vars";
  put(absolute, "V=absolute");
  check({"an absolute env_file stands alone", [](const fs::path&) {}, absolute.string(), true, "a",
         absolute.string(), "absolute"});
  // Comes after the first check, which has run by then for any user.
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  check({"a file of another user is passed over",
         [](const fs::path& r) {
           put(r / "a/.env", "V=foreign");
           // The mode stays 0644, so the foreign owner is the one reason to pass the file over.
           // The parent's .env still belongs to the current user and is applied.
           ASSERT_EQ(::chown((r / "a/.env").c_str(), 65534, 65534), 0);
           put(r / ".env", "V=parent");
         },
         {}, false, "a", ".env", "parent",
         [](const fs::path& r) { return std::vector<std::string>{ignoring(r / "a/.env")}; }});
}

TEST(EnvWalk, Table) {
  // These names have to match the ones the child tests pass to is_child; otherwise a child would
  // skip its cases.
  for (const char* child : {"env-walk", "env-walk-2"}) {
    SCOPED_TRACE(child);
    const auto test = std::string(child) == "env-walk" ? "EnvWalkChild.Walk" : "EnvWalkChild.AbsoluteEnvFileAndForeignOwner";
    const auto result = run_child(test, child);
    // Shows the child's own output on failure, since its failed checks are recorded in the other
    // process.
    EXPECT_TRUE(result.passed) << result.out << result.err;
  }
}

}  // namespace
}  // namespace vireo::server::runtime
