/*
 * Calls the helpers that read arguments and turn paths into text directly, with literal input and
 * no state shared between tests.
 */
#include "cadentia/cli/arguments.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace cadentia::cli {
namespace {

TEST(OptionalPositional, TakesOnlyANonOptionFirstArgument) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  // A single dash does not mark an option here: "-" and "-V" are taken, while "--json" gives
  // nothing. An empty string is a value, distinct from having no argument.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--json"}, std::nullopt},
      {{"-"}, "-"},
      {{"x", "--json"}, "x"},
      {{"-V"}, "-V"},
      {{""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(empty)" : c.args.front());
    EXPECT_EQ(optional_positional(c.args), c.expected);
  }
}

TEST(OneLine, KeepsTheTrimmedFirstLine) {
  EXPECT_EQ(one_line("   first line \r\nsecond"), "first line");
  EXPECT_EQ(one_line(""), "");
  EXPECT_EQ(one_line("only\r"), "only");
}

TEST(ExistsNote, TellsWhetherMetadataCanBeRead) {
  const auto dir = std::filesystem::temp_directory_path();
  EXPECT_EQ(exists_note(dir), "exists");
  EXPECT_EQ(exists_note(dir / "no-such-parent-dir" / "child"), "missing");
}

TEST(PathStr, RefusesNonUtf8PathsWithAGraphError) {
  EXPECT_EQ(path_str("/music/a.omb").value(), "/music/a.omb");
  const auto refused = path_str(std::filesystem::path("/music/\xff.omb"));
  ASSERT_FALSE(refused);
  // The byte 0xFF comes out as U+FFFD, EF BF BD in UTF-8, so the message itself stays valid UTF-8.
  EXPECT_EQ(refused.error().message(), "graph error: non-UTF-8 path: /music/\xEF\xBF\xBD.omb");
}

TEST(AbsString, CanonicalisesWhatResolvesAndKeepsTheRest) {
  // The temporary directory may itself be reached through a symlink, so it is resolved before it
  // serves as the expected text.
  const auto dir = std::filesystem::canonical(std::filesystem::temp_directory_path());
  EXPECT_EQ(abs_string(dir / "."), dir.string());
  EXPECT_EQ(abs_string("relative/missing"), "relative/missing");
}

TEST(ConfiguredSourcePaths, EmptyListIsAConfigError) {
  const auto refused = configured_source_paths({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "config error: no sources configured — add one with `cadentia sources add <dir>`");
  // The order given is kept: /b stays before /a.
  const std::vector<std::string> sources = {"/b", "/a"};
  EXPECT_EQ(configured_source_paths(sources).value(), (std::vector<std::filesystem::path>{"/b", "/a"}));
}

}  // namespace
}  // namespace cadentia::cli
