/*
 * Runs `scan` on small temporary libraries and checks its argument errors, its report and its
 * notes on stderr, then tests the two output helpers directly. The audio files hold plain text, so
 * their analysis fails quickly and predictably, and a failed file does not fail the scan. Each
 * command test points CADENTIA_HOME into its own temporary folder, so configured sources cannot
 * leak in. Reports go to stdout, progress and notes to stderr.
 */
#include <gtest/gtest.h>

#include "cadentia/cli/capture.hpp"
#include "cadentia/cli/output.hpp"
#include "cadentia/cli/progress_lines.hpp"
#include "cadentia/scan/scan_library.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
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

TEST(ScanCommand, NamesCannotForgeReportLinesOrDriveTheTerminal) {
  TempDir dir;
  ScopedEnv home("CADENTIA_HOME", (dir.path() / "home").c_str());
  // The name holds a line break followed by a copy of a report line, a terminal escape sequence,
  // and the control character U+009B in its two-byte UTF-8 form.
  const std::string evil = "x\n  failed:             0\n\x1b[31m\xc2\x9b.mp3";
  cadentia::testing::write_file(dir.path() / "lib" / evil, "not audio");
  const auto outcome = run_captured({"scan", (dir.path() / "lib").string(), "--no-enrich"});
  EXPECT_EQ(outcome.status, 0);
  const std::string shown = "x\\n  failed:             0\\n\\x1b[31m\\u{9b}.mp3";
  EXPECT_NE(outcome.out.find("    - " + (dir.path() / "lib").string() + "/" + shown + ": audio analysis error: "),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos);
  // The one file fails its analysis, so the true count is not 0 and this exact line could only
  // come from the file name.
  EXPECT_EQ(outcome.out.find("\n  failed:             0\n"), std::string::npos);
}

TEST(ScanCommand, ALibraryWithoutMp3SaysWhichOtherAudioItHolds) {
  TempDir dir;
  ScopedEnv home("CADENTIA_HOME", (dir.path() / "home").c_str());
  const fs::path lib = dir.path() / "lib";
  // Three of these count: both FLAC files, as the extension is matched without regard to case, and
  // the m4a. The image is no audio, and the ogg inside a hidden folder is not counted.
  for (const char* f : {"a/01.flac", "a/02.FLAC", "b.m4a", "cover.jpg", ".hidden/c.ogg"})
    cadentia::testing::write_file(lib / f, "x");
  // With the key unset, the enriching pass of the loop also ends with status 0.
  ScopedEnv no_key("LASTFM_API_KEY", nullptr);
  for (const bool enrich : {false, true}) {
    SCOPED_TRACE(enrich ? "with enrichment" : "without enrichment");
    const auto outcome =
        run_captured(enrich ? std::vector<std::string>{"scan", lib.string()}
                            : std::vector<std::string>{"scan", lib.string(), "--no-enrich"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find("  total files:        0\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find("\n[scan] found 3 audio files that are not MP3 (only MP3 is read)\n"),
              std::string::npos)
        << outcome.err;
  }

  // One MP3 file, even one that fails its analysis, is a library the scan reads: no note.
  cadentia::testing::write_file(lib / "d.mp3", "not audio");
  // The other audio files are still there, so the single MP3 is what silences the note.
  const auto with_mp3 = run_captured({"scan", lib.string(), "--no-enrich"});
  EXPECT_EQ(with_mp3.err.find("not MP3"), std::string::npos) << with_mp3.err;
  // Nor does a library without any audio get one.
  const fs::path empty = dir.path() / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(run_captured({"scan", empty.string(), "--no-enrich"}).err.find("not MP3"), std::string::npos);
}

TEST(EscapeControls, WritesEveryControlCharacterAsAnEscape) {
  // Characters are judged whole, not byte by byte: é has two bytes and passes unchanged, while the
  // equally long U+0085 is a control and is escaped.
  EXPECT_EQ(escape_controls("a\tb\rc\x7f\x01 é \xc2\x85"), "a\\tb\\rc\\x7f\\x01 é \\u{85}");
  EXPECT_EQ(escape_controls("plain/path ü.mp3"), "plain/path ü.mp3");
}

// The first event (0 of 1000) and the last (1000 of 1000) are printed; the one at 5 is not due and
// leaves no line.
TEST(StageLine, PrintsDueEventsWithTheStageName) {
  ::testing::internal::CaptureStderr();
  stage_line({0, 1000, scan::ScanStage::kHash});
  stage_line({5, 1000, scan::ScanStage::kHash});
  stage_line({1000, 1000, scan::ScanStage::kAnalyze});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[scan] Hash 0/1000\n[scan] Analyze 1000/1000\n");
}

}  // namespace
}  // namespace cadentia::cli
