/*
 * Checks how spill directories are named, created exclusively, and swept once their process is
 * gone. Each test builds its entries in its own TempDir, which lets it choose their names, ages,
 * owners and file types. The sweep test relies on two helpers: dead_pid supplies a pid without a
 * process, and age backdates an entry once it is filled. What the sweep must spare stands beside
 * what it must remove, so one pass decides both.
 */
#include "ombrel/graph/io/spill_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <regex>

#include "cadentia/support/scoped_env.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::io {
namespace {

namespace fs = std::filesystem;
using ::cadentia::testing::ScopedEnv;
using storage::testing::TempDir;

// The pid of a child that has exited and been reaped: no process answers to it.
pid_t dead_pid() {
  const pid_t child = ::fork();
  // _exit leaves without running exit handlers or flushing the stdio buffers copied from the
  // parent.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The pid counts as dead only after the wait: an unreaped child is a zombie that still answers
  // to signal 0.
  return child;
}

void age(const fs::path& path, std::time_t seconds) {
  const std::time_t then = std::time(nullptr) - seconds;
  const struct timespec times[2] = {{then, 0}, {then, 0}};
  // Without AT_SYMLINK_NOFOLLOW the new time would land on a link's target and leave the link
  // itself young. A failed assertion returns from this helper only, and the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(SpillDir, MintedNamesCarryPidTimeAndCounter) {
  TempDir parent;
  ScopedEnv tmp("OMBREL_TMPDIR", parent.path().c_str());
  const fs::path a = mint_spill_dir(kSpillPrefix);
  const fs::path b = mint_spill_dir(kSpillPrefix);
  EXPECT_EQ(a.parent_path(), parent.path());
  const std::regex shape("ombrel_spill_" + std::to_string(::getpid()) + "_[0-9a-f]+[0-9a-f]{16}");
  EXPECT_TRUE(std::regex_match(a.filename().string(), shape)) << a;
  // The last 16 digits are compared on their own, so two names that differ just in the digits
  // before them do not pass.
  EXPECT_NE(a.filename().string().substr(a.filename().string().size() - 16),
            b.filename().string().substr(b.filename().string().size() - 16));
  EXPECT_FALSE(fs::exists(a));
  ScopedEnv empty("OMBREL_TMPDIR", "");
  ScopedEnv system("TMPDIR", "/var/tmp");
  EXPECT_EQ(mint_spill_dir(kSpillPrefix).parent_path(), fs::path("/var/tmp"));
}

TEST(SpillDir, AnExistingEntryAtAMintedNameIsNeverUsed) {
  TempDir parent;
  const fs::path elsewhere = parent / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, parent / "link");
  fs::create_directory(parent / "planted");
  const std::vector<fs::path> names = {parent / "link", parent / "planted", parent / "fresh"};
  std::size_t next = 0;
  // The link and the planted directory are passed over and the third name is taken. That call has
  // to succeed, as the list holds no fourth name.
  auto made = create_exclusive_dir([&] { return names[next++]; });
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, parent / "fresh");
  struct stat info {};
  ASSERT_EQ(::lstat(made->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // OMBREL_TMPDIR is not pointed at parent here, so the test removes this directory itself.
  auto real = create_spill_dir(kSpillPrefix);
  ASSERT_TRUE(real.has_value());
  fs::remove(*real);
}

TEST(SpillDir, TheSweepRemovesOnlyOldOwnDirectoriesOfDeadProcesses) {
  TempDir parent;
  const std::string dead = std::to_string(dead_pid());
  const std::string self = std::to_string(::getpid());
  const auto dir = [&](const std::string& name, std::time_t age_seconds) {
    fs::create_directories(parent / name / "sub");
    std::ofstream(parent / name / "sub" / "column.bin") << "x";
    // Creating "sub" refreshes the directory's own modification time, so the backdating has to
    // come last.
    age(parent / name, age_seconds);
    return parent / name;
  };
  const fs::path swept = dir("ombrel_spill_" + dead + "_ab", 7200);
  const fs::path portable = dir("ombrel_portable_" + dead + "_CD", 7200);
  // From here on, each matching entry differs from swept in one respect: its age (600 seconds
  // against 7200), a tail that is not hexadecimal, the running process's pid, the owner, or the
  // file type.
  const fs::path young = dir("ombrel_spill_" + dead + "_ac", 600);
  const fs::path bad_tail = dir("ombrel_spill_" + dead + "_xyz", 7200);
  const fs::path own = dir("ombrel_spill_" + self + "_ad", 7200);
  const fs::path foreign = dir("ombrel_spill_" + dead + "_ae", 7200);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  age(foreign, 7200);
  const fs::path file = parent / ("ombrel_spill_" + dead + "_af");
  std::ofstream(file) << "plain";
  age(file, 7200);
  const fs::path target = dir("target", 0);
  // The link qualifies by name and age, so the file under target shows whether the sweep reached
  // through it.
  const fs::path link = parent / ("ombrel_spill_" + dead + "_b0");
  fs::create_directory_symlink(target, link);
  age(link, 7200);

  sweep_spill_dirs(parent.path());

  EXPECT_FALSE(fs::exists(swept));
  EXPECT_FALSE(fs::exists(portable));
  for (const fs::path& kept : {young, bad_tail, own, foreign, file}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target / "sub" / "column.bin"));
}

}  // namespace
}  // namespace ombrel::graph::io
