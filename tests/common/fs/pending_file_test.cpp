/*
 * Tests the replacing of files by way of a temporary one: replace_file does it in one call, while
 * PendingFile splits it into create, write and commit. The tests look at the folder afterwards,
 * both at the target's content and at what else is left, after success, a failed step or a killed
 * process. They share a temporary folder per test and a name function that gives the temporary
 * file's name for each attempt.
 */
#include "common/fs/pending_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/fs/read_file.hpp"

namespace {

namespace fs = std::filesystem;
using common::fs::Durability;
using common::fs::PendingFile;
using common::fs::ReplaceError;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// ".target.tmp", then ".target.tmp.1", ".target.tmp.2", ...
std::string temp_name(unsigned attempt) {
  // Attempt 0 has no number, so the names are predictable and a test can occupy one beforehand or
  // look for it later.
  return attempt == 0 ? ".target.tmp" : ".target.tmp." + std::to_string(attempt);
}

// The folder is named by process id and emptied before each test, so the entry counts start from
// zero.
class PendingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pending_file_test_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Counts the direct entries, with dot files and links included, so a leftover ".target.tmp"
  // shows up.
  std::size_t entry_count() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(PendingFileTest, ReplacesTargetAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "target";
  write_file(target, "old");
  // The second pass replaces the file that the first one wrote, so both settings are tried on an
  // existing target.
  for (auto durability : {Durability::kBestEffort, Durability::kDurable}) {
    ASSERT_TRUE(common::fs::replace_file(target, std::string_view("new text"), temp_name, durability));
    EXPECT_EQ(read_file(target), "new text");
    EXPECT_EQ(entry_count(), 1u);
  }
}

TEST_F(PendingFileTest, SkipsTakenNamesAndNeverWritesThroughALink) {
  const fs::path target = dir_ / "target";
  const fs::path victim = dir_ / "victim";
  write_file(victim, "precious");
  // Attempts 0 and 1 are both taken, by a link and by a plain file, so the writer has to move on
  // to ".target.tmp.2". Opening the link for writing would overwrite the victim.
  fs::create_symlink(victim, dir_ / temp_name(0));
  write_file(dir_ / temp_name(1), "stale");
  ASSERT_TRUE(common::fs::replace_file(target, std::string_view("data"), temp_name, Durability::kDurable));
  EXPECT_EQ(read_file(target), "data");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(dir_ / temp_name(0)));
  EXPECT_EQ(read_file(dir_ / temp_name(1)), "stale");
}

TEST_F(PendingFileTest, FailedRenameRemovesTemporaryAndKeepsTarget) {
  const fs::path target = dir_ / "target";
  fs::create_directories(target / "inside");  // a non-empty directory cannot be renamed over
  auto result = common::fs::replace_file(target, std::string_view("data"), temp_name, Durability::kDurable);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().step, ReplaceError::Step::kRename);
  // The name of attempt 0 was free, so the error must report that one, and the file must be gone
  // again.
  EXPECT_EQ(result.error().temp_path, dir_ / temp_name(0));
  EXPECT_FALSE(fs::exists(dir_ / temp_name(0)));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST_F(PendingFileTest, MissingDirectoryFailsAtCreation) {
  auto result = common::fs::replace_file(dir_ / "absent" / "target", std::string_view("x"), temp_name,
                                         Durability::kBestEffort);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().step, ReplaceError::Step::kCreate);
  EXPECT_EQ(result.error().code, std::errc::no_such_file_or_directory);
}

// A writer killed after writing its temporary file but before the rename leaves the
// previous file whole; the stray temporary file does not block the next writer.
TEST_F(PendingFileTest, KillBetweenWriteAndRenameKeepsPreviousFile) {
  const fs::path target = dir_ / "target";
  write_file(target, "previous");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child stops itself with SIGKILL, so no destructor gets to remove the temporary file. It
    // reaches _exit only if a step before failed, which the parent sees as a normal exit; _exit
    // also keeps the child from running on into the rest of the test program.
    auto file = PendingFile::create(dir_, temp_name);
    if (file && file->write_all(std::span(reinterpret_cast<const std::uint8_t*>("half"), 4)) && file->sync())
      raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(read_file(target), "previous");
  EXPECT_EQ(read_file(dir_ / temp_name(0)), "half");

  // The stray file still holds the name of attempt 0, so this writer uses attempt 1, and the
  // rename takes that name away again.
  ASSERT_TRUE(common::fs::replace_file(target, std::string_view("next"), temp_name, Durability::kDurable));
  EXPECT_EQ(read_file(target), "next");
  EXPECT_FALSE(fs::exists(dir_ / temp_name(1)));
}

// A second writer of the same name loses instead of replacing the first one's file, and its
// file stays pending for another name; a link at the name is never replaced or followed.
TEST_F(PendingFileTest, CommitNewNeverReplaces) {
  // The span only views the text, which must outlive the write; the string literals used here do.
  const auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  // Both are pending at once, so they hold different temporary names, and the loser's content
  // survives the winner's commit.
  auto first = PendingFile::create(dir_, temp_name);
  auto second = PendingFile::create(dir_, temp_name);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->write_all(bytes("first")));
  ASSERT_TRUE(second->write_all(bytes("second")));
  ASSERT_TRUE(first->commit_new(dir_ / "target", Durability::kDurable));
  const auto lost = second->commit_new(dir_ / "target", Durability::kDurable);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(dir_ / "target"), "first");

  write_file(dir_ / "victim", "precious");
  fs::create_symlink(dir_ / "victim", dir_ / "link");
  // The dangling link points at nothing, so a check that followed links would take the name for
  // free. The commit must refuse it and must not create "nowhere" through it.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  EXPECT_EQ(second->commit_new(dir_ / "link", Durability::kBestEffort).error(), std::errc::file_exists);
  EXPECT_EQ(second->commit_new(dir_ / "dangling", Durability::kBestEffort).error(), std::errc::file_exists);
  EXPECT_EQ(read_file(dir_ / "victim"), "precious");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));

  // Three refused commits have not used up the pending file: it can still be committed under a
  // free name.
  ASSERT_TRUE(second->commit_new(dir_ / "other", Durability::kBestEffort));
  EXPECT_EQ(read_file(dir_ / "other"), "second");
  EXPECT_EQ(entry_count(), 5u) << "target, other, victim and the two links: no temporary file";

  auto dropped = PendingFile::create(dir_, temp_name);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->commit_new(dir_ / "target", Durability::kBestEffort));
  // The new file is created before the old one is dropped, so for a moment both exist under
  // different names. After the assignment one remains, which makes the five entries from above
  // six.
  dropped = PendingFile::create(dir_, temp_name);  // the loser is removed when dropped
  EXPECT_EQ(entry_count(), 6u);
}

TEST_F(PendingFileTest, WriteFromCopiesWholeFilesWithTheirMode) {
  // Covers an empty file, a tiny one and one of 3 MiB plus 7 bytes, which does not end on a round
  // block boundary.
  for (const std::size_t size : {std::size_t{0}, std::size_t{5}, (std::size_t{3} << 20) + 7}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // The pattern repeats every 23 bytes, which fits no power-of-two block size, so a block copied
    // twice or out of order would change the content.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
    write_file(dir_ / "source", content);
    auto source = common::fs::RegularFile::open(dir_ / "source", common::fs::Links::kFollow);
    auto copy = PendingFile::create(dir_, temp_name);
    ASSERT_TRUE(source && copy);
    ASSERT_TRUE(copy->write_from(*source));
    // The second call reads the source from its start again but adds to the end of the copy, so 5
    // bytes become 10 and the file read back is the content twice.
    EXPECT_EQ(copy->write_from(*source).value_or(0), size) << "always from the start";
    ASSERT_TRUE(copy->set_permissions(0640));
    ASSERT_TRUE(copy->commit(dir_ / "copy", Durability::kBestEffort));
    EXPECT_EQ(read_file(dir_ / "copy"), content + content);
    EXPECT_EQ(fs::status(dir_ / "copy").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
}

}  // namespace
