#include "cadentia/cli/run.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cadentia/cli/help_text.hpp"
#include "cadentia/cli/capture.hpp"
#include "test_data_dir.hpp"

namespace cadentia::cli {
namespace {

using testing::run_captured;
using testing::Outcome;

TEST(Run, HelpRequestsPrintTheHelpTextAnywhereInTheArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"help"}, {"--help"}, {"-h"}, {"scan", "--help"}, {"curate", "--name", "-h"}, {"Nope", "-h"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(empty)" : args.front());
    const Outcome outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, help_text());
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(Run, VersionRequestsPrintOnlyTheVersionLine) {
  for (const char* word : {"-V", "--version", "version"}) {
    SCOPED_TRACE(word);
    const Outcome outcome = run_captured({word, "ignored"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "cadentia 0.2.17\n");
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(Run, UnknownSubcommandIsNamedAsTyped) {
  const Outcome outcome = run_captured({"Scan"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "error: unknown subcommand 'Scan' — try `cadentia --help`\n");
}

TEST(Run, McpOfTheHelpTextReachesItsHandler) {
  const Outcome outcome = run_captured({"mcp", "show"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "error: config error: mcp: unknown subcommand 'show' — try `install`\n");
  EXPECT_NE(help_text().find("\nmcp "), std::string_view::npos);
}

TEST(Finish, FailurePrintsOneErrorLineWithTheVariantPrefix) {
  ::testing::internal::CaptureStderr();
  const int status = finish(std::unexpected(error::CadentiaError{error::Playlist{"no such playlist"}}));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error: playlist error: no such playlist\n");
  EXPECT_EQ(finish({}), 0);
}

TEST(HelpText, MatchesTheGoldenFileByteForByte) {
  std::ifstream golden(std::string(CADENTIA_TEST_DATA_DIR) + "/cli/help.txt", std::ios::binary);
  ASSERT_TRUE(golden.good());
  const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
  EXPECT_EQ(help_text(), expected);
}

}  // namespace
}  // namespace cadentia::cli
