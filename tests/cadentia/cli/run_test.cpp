#include "cadentia/cli/run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cadentia/cli/help_text.hpp"
#include "cadentia/cli/capture.hpp"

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

TEST(Finish, FailurePrintsOneErrorLineWithTheVariantPrefix) {
  ::testing::internal::CaptureStderr();
  const int status = finish(std::unexpected(error::CadentiaError{error::Playlist{"no such playlist"}}));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error: playlist error: no such playlist\n");
  EXPECT_EQ(finish({}), 0);
}

TEST(HelpText, CarriesTheVersionAndTheJoinedLines) {
  const std::string_view help = help_text();
  EXPECT_TRUE(help.starts_with("cadentia 0.2.17 — map a music library into a queryable ombrel graph\n\nUSAGE:\n"));
  EXPECT_NE(help.find("artists/tracks/albums and cache it under\n"
                      "<library_root>/.cadentia/lastfm/. Needs LASTFM_API_KEY (env or a\n"
                      ".env file). Re-runs skip already-fetched entities (incremental).\n\nbuild    "),
            std::string_view::npos);
  EXPECT_NE(help.find("cadentia playlists\n# explicit-path forms still work:\ncadentia build ~/Music music.omb\n"),
            std::string_view::npos);
  EXPECT_TRUE(help.ends_with("--out set.m3u8\n"));
}

}  // namespace
}  // namespace cadentia::cli
