#include <gtest/gtest.h>

#include "cadentia/cli/capture.hpp"
#include "cadentia/cli/progress_lines.hpp"
#include "cadentia/scan/scan_library.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace cadentia::cli {
namespace {

using cadentia::testing::ScopedEnv;
using cadentia::testing::TempDir;
using testing::run_captured;

TEST(ScanCommand, ArgumentErrorsStopBeforeAnyWork) {
  TempDir dir;
  ScopedEnv home("CADENTIA_HOME", (dir.path() / "home").c_str());
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"scan", "a", "--json"}, "scan: unexpected argument '--json' — try [<library_root>] [--no-enrich]"},
      {{"scan", "a", "b"}, "scan: unexpected extra argument 'b'"},
      {{"scan", "--no-enrich", "--no-enrich"}, "no sources configured — add one with `cadentia sources add <dir>`"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "error: config error: " + message + "\n");
  }
}

TEST(StageLine, PrintsDueEventsWithTheStageName) {
  ::testing::internal::CaptureStderr();
  stage_line({0, 1000, scan::ScanStage::kHash});
  stage_line({5, 1000, scan::ScanStage::kHash});
  stage_line({1000, 1000, scan::ScanStage::kAnalyze});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[scan] Hash 0/1000\n[scan] Analyze 1000/1000\n");
}

}  // namespace
}  // namespace cadentia::cli
