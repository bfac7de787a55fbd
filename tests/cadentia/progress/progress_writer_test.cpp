/*
 * Checks the progress record of a scan from three sides: its exact JSON text, the reader that
 * takes it back, and the writer that decides when to replace the file. One snapshot helper feeds
 * the text, reader and writer tests, which differ by its done count. The writer fixture runs on a
 * clock kept in a member, so time passes there only when a test moves it.
 */
#include "cadentia/progress/progress_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "cadentia/scan/progress_snapshot.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cadentia::progress::ProgressWriter;
using cadentia::scan::ScanProgressSnapshot;
using cadentia::testing::read_file;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;

// The fixed values mostly differ, so two swapped members show up in the text; analyze_total and
// damaged_files are both 2. The negative start time shows that its sign is kept.
ScanProgressSnapshot snapshot(std::size_t done) {
  return ScanProgressSnapshot{4242, "hash", done, 10, 1, 2, 3, 4, 5, 6, 2, 11, -7, 1700000000};
}

TEST(ScanProgress, FileText) {
  EXPECT_EQ(cadentia::scan::snapshot_text(snapshot(9)),
            "{\n  \"pid\": 4242,\n  \"stage\": \"hash\",\n  \"done\": 9,\n  \"total\": 10,\n  \"analyze_done\": 1,\n"
            "  \"analyze_total\": 2,\n  \"analyzed\": 3,\n  \"reused_stat\": 4,\n  \"reused_hash\": 5,\n"
            "  \"failed\": 6,\n  \"damaged_files\": 2,\n  \"skipped_frames\": 11,\n  \"started_unix\": -7,\n  \"updated_unix\": 1700000000\n}");
}

TEST(ScanProgress, ReaderAcceptsExactlyTheRecord) {
  TempDir root;
  EXPECT_FALSE(cadentia::scan::load_scan_progress(root.path()).has_value());
  const fs::path file = root.path() / ".cadentia" / "scan_progress.json";
  const std::string text = cadentia::scan::snapshot_text(snapshot(9));
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The edits lean on the layout of snapshot_text. Dropping the first character removes the
  // opening brace, which the new member brings along again. Cutting at the comma before
  // updated_unix and adding a brace leaves valid JSON, so that refusal comes from the missing
  // member alone.
  const Case cases[] = {
      {"all members", text, true},
      {"extra member", "{\"extra\": [1],\n" + text.substr(1), true},
      {"array form", "[4242, \"hash\", 9, 10, 1, 2, 3, 4, 5, 6, 2, 11, -7, 1700000000]", true},
      {"no updated_unix", text.substr(0, text.find(",\n  \"updated_unix\"")) + "}", false},
      {"negative pid", "{\"pid\": -1," + text.substr(text.find("\n  \"stage\"")), false},
      {"second value", text + " {}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.text);
    const auto loaded = cadentia::scan::load_scan_progress(root.path());
    EXPECT_EQ(loaded.has_value(), c.accepted);
    if (c.accepted && loaded) {
      EXPECT_EQ(*loaded, snapshot(9));
    }
  }
}

// The file as a scan from before damaged audio was counted wrote it: it reads, with no damage.
TEST(ScanProgress, ReaderAcceptsTheRecordWithoutDamageCounts) {
  TempDir root;
  write_file(root.path() / ".cadentia" / "scan_progress.json",
             "{\n  \"pid\": 4242,\n  \"stage\": \"hash\",\n  \"done\": 9,\n  \"total\": 10,\n  \"analyze_done\": 1,\n"
             "  \"analyze_total\": 2,\n  \"analyzed\": 3,\n  \"reused_stat\": 4,\n  \"reused_hash\": 5,\n"
             "  \"failed\": 6,\n  \"started_unix\": -7,\n  \"updated_unix\": 1700000000\n}");
  ScanProgressSnapshot expected = snapshot(9);
  expected.damaged_files = 0;
  expected.skipped_frames = 0;
  EXPECT_EQ(cadentia::scan::load_scan_progress(root.path()), expected);
}

// The flag alone picks the stage: the same counters give hash and then analyze, even with
// analyze_done at 0. No clock is passed in, so the update time has only a lower bound.
TEST(ScanProgress, StageFollowsTheWalk) {
  const cadentia::scan::ScanCounters counters{.done = 3, .analyze_done = 0, .analyze_total = 2, .analyzed = 0,
                                              .reused_stat = 1, .reused_hash = 0, .failures = 1};
  const auto hashing = cadentia::scan::take_scan_snapshot(counters, 5, 100, false);
  EXPECT_EQ(hashing.stage, "hash");
  const auto analysing = cadentia::scan::take_scan_snapshot(counters, 5, 100, true);
  EXPECT_EQ(analysing.stage, "analyze");
  EXPECT_EQ(analysing.analyze_done, 0u);
  EXPECT_EQ(analysing.failed, 1u);
  EXPECT_EQ(analysing.total, 5u);
  EXPECT_EQ(analysing.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_GE(analysing.updated_unix, 1700000000);
}

// Members are built in declaration order, and the writer's initializer uses root_ through target()
// and captures this to read now_. Keep writer_ last.
class ProgressWriterTest : public ::testing::Test {
 protected:
  fs::path target() const { return root_.path() / ".cadentia" / "scan_progress.json"; }
  TempDir root_;
  std::chrono::steady_clock::time_point now_{std::chrono::steady_clock::time_point{} + 100s};
  ProgressWriter writer_{target(), 1s, [this] { return now_; }};
};

// Counted from the first write: 0.5 s lies inside the 1 s interval and is dropped, 0.6 s is forced
// through. The step back leads to -4.4 s, and 6 s more to 1.6 s, exactly 1 s after the forced
// write, which is enough.
TEST_F(ProgressWriterTest, ThrottlesUnforcedWrites) {
  writer_.write(snapshot(1), false);  // creates the missing cache folder
  EXPECT_EQ(read_file(target()), cadentia::scan::snapshot_text(snapshot(1)));
  now_ += 500ms;
  writer_.write(snapshot(2), false);
  EXPECT_EQ(read_file(target()), cadentia::scan::snapshot_text(snapshot(1)));
  now_ += 100ms;
  writer_.write(snapshot(3), true);
  EXPECT_EQ(read_file(target()), cadentia::scan::snapshot_text(snapshot(3)));
  now_ -= 5s;  // a clock that went back counts as no time passed
  writer_.write(snapshot(4), false);
  EXPECT_EQ(read_file(target()), cadentia::scan::snapshot_text(snapshot(3)));
  now_ += 6s;
  writer_.write(snapshot(5), false);
  EXPECT_EQ(read_file(target()), cadentia::scan::snapshot_text(snapshot(5)));
}

// The cache folder cannot be made because a plain file has its name. The write must return without
// throwing and leave no target.
TEST_F(ProgressWriterTest, FailuresAreSwallowed) {
  write_file(root_.path() / ".cadentia", "a file where the folder should be");
  writer_.write(snapshot(1), true);
  EXPECT_FALSE(fs::exists(target()));
}

// The link carries this process's own temporary name, so writing through it would overwrite
// victim.
TEST_F(ProgressWriterTest, StaleTemporaryNameIsSkipped) {
  const fs::path victim = root_.path() / "victim";
  write_file(victim, "keep");
  fs::create_directories(target().parent_path());
  fs::create_symlink(victim, target().parent_path() / (".scan_progress.json.tmp." + std::to_string(::getpid())));
  writer_.write(snapshot(1), true);
  EXPECT_EQ(read_file(target()), cadentia::scan::snapshot_text(snapshot(1)));
  EXPECT_EQ(read_file(victim), "keep");
}

TEST(AtomicWriteBestEffort, UnusablePaths) {
  EXPECT_EQ(cadentia::progress::atomic_write_best_effort("/", "x").error().text(), "no parent dir");
  TempDir dir;
  EXPECT_EQ(cadentia::progress::atomic_write_best_effort(dir.path() / "..", "x").error().text(), "bad file name");
}

}  // namespace
