/*
 * Checks the top level of the command line: how the arguments select help, version or a
 * subcommand, and how a result becomes an exit status and an error line. Most tests pass arguments
 * to run_captured, while finish(), subcommand_help() and help_text() are also called directly. The
 * help text is pinned twice, by a golden file for the whole and by the first and last lines of
 * some subcommand blocks.
 */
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

// A help flag is honoured even after an unknown subcommand, and no arguments at all count as a
// help request with status 0. `help scan` prints the full text, not the block for scan.
TEST(Run, HelpRequestsPrintTheHelpTextAnywhereInTheArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"help"}, {"--help"}, {"-h"}, {"Nope", "-h"}, {"help", "scan"}};
  for (const auto& args : cases) {
    // front() on an empty vector is undefined, so the empty case needs its own label.
    SCOPED_TRACE(args.empty() ? "(empty)" : args.front());
    const Outcome outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, help_text());
    EXPECT_EQ(outcome.err, "");
  }
}

// Each subcommand's help is its own block of the help text, whatever else follows the word.
TEST(Run, ASubcommandsHelpShowsItsOwnUsage) {
  // The views point at string literals, which outlive the table.
  struct Case {
    std::vector<std::string> args;
    std::string_view first_line;
    std::string_view last_block_line;
  };
  const Case cases[] = {
      {{"scan", "--help"}, "usage: cadentia scan     <library_root> [--no-enrich]", "key just skips it). Prints a scan report."},
      {{"curate", "--name", "-h"}, "usage: cadentia curate   [--preset <name>] [--tracks N] [--duration-sec N]",
       "the library-owned curation engine. Failed audits are never saved."},
      {{"playlists", "--help"}, "usage: cadentia playlists                 List stored playlists (from `curate --name`).",
       "playlists delete <slug>   Delete the stored .m3u8 + metadata pair."},
      {{"status", "-h"}, "usage: cadentia status   <library_root> [--format json]",
       "exit_code           (int)    0 | 1 | 2, matching the exit status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Outcome outcome = run_captured(c.args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.out.starts_with(std::string(c.first_line) + "\n")) << outcome.out;
    // Checking both ends shows that the block is cut at the right places; the closing hint follows
    // after one blank line.
    EXPECT_TRUE(outcome.out.ends_with(std::string(c.last_block_line) + "\n\n`cadentia --help` lists every subcommand.\n"))
        << outcome.out;
    // This heading belongs to the full help text, so finding it would mean the output ran past its
    // own block.
    EXPECT_EQ(outcome.out.find("SUBCOMMANDS"), std::string::npos);
  }
  // Every subcommand word has a block of its own.
  for (const char* word : {"scan", "progress", "enrich", "build", "playlist", "profile", "policy", "curate", "audit",
                           "explain", "status", "sources", "config", "skill", "mcp", "playlists"}) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(subcommand_help(word).has_value());
  }
}

// Words after the version request are ignored. The expected line is a literal and has to change
// together with the program's version.
TEST(Run, VersionRequestsPrintOnlyTheVersionLine) {
  for (const char* word : {"-V", "--version", "version"}) {
    SCOPED_TRACE(word);
    const Outcome outcome = run_captured({word, "ignored"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "cadentia 0.2.17\n");
    EXPECT_EQ(outcome.err, "");
  }
}

// Subcommands are case-sensitive: Scan does not reach scan, and the message repeats the word
// unchanged.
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
  // The mcp: prefix shows that the handler itself refused the word, not the top-level dispatch.
  EXPECT_EQ(outcome.err, "error: config error: mcp: unknown subcommand 'show' — try `install`\n");
  // The leading newline ties the match to the start of a line, so a mention of mcp inside a
  // sentence does not count.
  EXPECT_NE(help_text().find("\nmcp "), std::string_view::npos);
}

TEST(Finish, FailurePrintsOneErrorLineWithTheVariantPrefix) {
  ::testing::internal::CaptureStderr();
  // finish() is called directly here, so stderr is captured with GoogleTest's own helper.
  const int status = finish(std::unexpected(error::CadentiaError{error::Playlist{"no such playlist"}}));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error: playlist error: no such playlist\n");
  // An empty initialiser is the success state of the expected type, which maps to status 0.
  EXPECT_EQ(finish({}), 0);
}

TEST(HelpText, MatchesTheGoldenFileByteForByte) {
  // Binary mode keeps line endings untranslated, which a byte comparison needs.
  std::ifstream golden(std::string(CADENTIA_TEST_DATA_DIR) + "/cli/help.txt", std::ios::binary);
  ASSERT_TRUE(golden.good());
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
  EXPECT_EQ(help_text(), expected);
}

}  // namespace
}  // namespace cadentia::cli
