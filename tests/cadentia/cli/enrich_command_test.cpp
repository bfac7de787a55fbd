/*
 * Checks the enrich command's progress lines, its report text and the arguments and settings it
 * refuses. The first tests call the formatting functions directly with made-up counts; the last
 * two run the command and expect it to stop with an error before it does any work.
 */
#include "cadentia/cli/enrich_command.hpp"

#include <gtest/gtest.h>

#include "cadentia/cli/capture.hpp"
#include "cadentia/cli/progress_lines.hpp"
#include "cadentia/enrich/enrich_report.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace cadentia::cli {
namespace {

using cadentia::testing::ScopedEnv;
using cadentia::testing::TempDir;
using testing::run_captured;

TEST(ProgressLineDue, StepGrowsWithTheTotalUpTo500) {
  struct Case {
    std::uint64_t done, total;
    bool due;
  };
  // The rows fit a step of a hundredth of the total, rounded down, at least 1 and at most 500. For
  // 1000 the step is 10, so 20 is due and 15 is not; for 250 it is 2; for ten million the limit of
  // 500 applies.
  const Case cases[] = {
      {0, 99, true},      {37, 99, true},      {37, 100, true},     {0, 1000, true},
      {15, 1000, false},  {20, 1000, true},    {999, 1000, false},  {1000, 1000, true},
      {250, 10'000'000, false}, {500, 10'000'000, true}, {1, 250, false}, {2, 250, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
    EXPECT_EQ(progress_line_due(c.done, c.total), c.due);
  }
}

TEST(EnrichLine, AlsoPrintsTheFirstEntity) {
  ::testing::internal::CaptureStderr();
  // The first entity is printed although 1 is no multiple of the step, so a long run shows a sign
  // of life at once. The second is left out, and the tenth is due again.
  enrich_line({enrich::EnrichKind::kTrack, 1, 1000});
  enrich_line({enrich::EnrichKind::kTrack, 2, 1000});
  enrich_line({enrich::EnrichKind::kAlbum, 10, 1000});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[enrich] Track 1/1000\n[enrich] Album 10/1000\n");
}

TEST(EnrichReportText, ListsTheThreeKinds) {
  enrich::EnrichReport report;
  // Each kind gets a different number in a different column, so a swapped row or column would
  // show. Counters left alone print as 0.
  report.artists_fetched = 3;
  report.tracks_skipped = 4;
  report.albums_failed = 1;
  report.elapsed = std::chrono::milliseconds(250);
  EXPECT_EQ(enrich_report_text("/music", report),
            "enrich report for /music\n"
            "  artists: 3 fetched, 0 skipped, 0 failed\n"
            "  tracks:  0 fetched, 4 skipped, 0 failed\n"
            "  albums:  0 fetched, 0 skipped, 1 failed\n"
            "  elapsed: 250.00ms\n");
}

TEST(EnrichCommand, WithoutAKeyFailsBeforeAnyWork) {
  TempDir dir;
  ScopedEnv home("CADENTIA_HOME", (dir.path() / "home").c_str());
  // Removes a key that the developer's own environment may hold, which would otherwise change the
  // outcome.
  ScopedEnv key("LASTFM_API_KEY", nullptr);
  const auto outcome = run_captured({"enrich", dir.path().string()});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with("error: enrich error: no LASTFM_API_KEY")) << outcome.err;
  // No .cadentia directory appears in the library, so the key is checked before anything is
  // written there.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".cadentia"));
  // Without a library argument the missing sources are reported instead of the missing key, so the
  // sources are looked up first.
  EXPECT_EQ(run_captured({"enrich"}).err,
            "error: config error: no sources configured — add one with `cadentia sources add <dir>`\n");
}

TEST(EnrichCommand, RefusesOptionsAndExtraArguments) {
  // An argument that starts with dashes is refused before or after the library root, with a hint
  // on usage; a second path gets its own message.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"enrich", "--whatever"}, "enrich: unexpected argument '--whatever' — try [<library_root>]"},
      {{"enrich", "/music", "--json"}, "enrich: unexpected argument '--json' — try [<library_root>]"},
      {{"enrich", "/music", "/more"}, "enrich: unexpected extra argument '/more'"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "error: config error: " + message + "\n");
  }
}

}  // namespace
}  // namespace cadentia::cli
