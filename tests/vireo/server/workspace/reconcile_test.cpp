/*
 * Lays out clone folders and an inventory.json in a temporary directory, lets reconcile_inventory
 * bring the file in line with the folders, and reads the result back. The workspace runs on a
 * fixed clock, so a time taken from a folder can be told from a time taken from the clock. The
 * cases cover a mixed tree, an absent or empty "repos", a root that cannot be written and folders
 * that cannot be listed.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "cadentia/support/temp_dir.hpp"
#include "common/support/child_process.hpp"
#include "vireo/server/workspace/workspace.hpp"

namespace vireo::server::workspace {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;

// 2024-05-06T07:08:09, a time no test runs at.
constexpr std::int64_t kCloneTime = 1714979289;

void set_clone_mtime(const fs::path& path) {
  const timespec when{static_cast<time_t>(kCloneTime), 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The clock stands one day after kCloneTime: an entry stamped from the clock would read
// 2024-05-07, one stamped from the folder's mtime 2024-05-06.
Workspace reconciling(const fs::path& root) {
  return Workspace::github(root).with_clock(
      [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kCloneTime + 86400)); });
}

TEST(Reconcile, Table) {
  TempDir dir;
  const fs::path repos = dir.path() / "repos";
  // Only "elsewhere/r" starts with 'e' and so lands beside "repos"; it is reached through the link
  // made below.
  for (const char* folder : {"o/r1", "o/known", "o/.tmp", ".cache/x", "elsewhere/r"}) {
    fs::create_directories((folder[0] == 'e' ? dir.path() : repos) / folder);
  }
  fs::create_directory_symlink(dir.path() / "elsewhere", repos / "linked");
  write_file(repos / "o" / "file", "not a clone");
  // Creating anything directly inside r1 after this would move its mtime again.
  set_clone_mtime(repos / "o" / "r1");
  write_file(dir.path() / "inventory.json", R"({
    "o/known": {"cloned_at": "2020-01-01T00:00:00", "last_accessed": "2021-01-01T00:00:00", "access_count": 5},
    "o/gone": {"cloned_at": "2020-01-01T00:00:00", "last_accessed": "2021-01-01T00:00:00", "access_count": 2}})");

  const Workspace workspace = reconciling(dir.path());
  ASSERT_TRUE(workspace.reconcile_inventory().has_value());
  const Inventory inventory = workspace.load_inventory();
  // The four are o/known, o/gone, o/r1 and linked/r. The hidden folders o/.tmp and .cache/x and
  // the plain file o/file get no entry.
  ASSERT_EQ(inventory.size(), 4U);
  const InventoryEntry& found = inventory.at("o/r1");
  EXPECT_EQ(found.cloned_at, "2024-05-06T07:08:09");
  EXPECT_EQ(found.last_accessed, "2024-05-06T07:08:09");
  EXPECT_EQ(found.access_count, 0U);
  EXPECT_FALSE(found.stale);
  EXPECT_TRUE(inventory.at("o/gone").stale);
  EXPECT_EQ(inventory.at("o/gone").access_count, 2U);
  EXPECT_FALSE(inventory.at("o/known").stale);
  EXPECT_EQ(inventory.at("o/known").access_count, 5U);
  EXPECT_TRUE(inventory.contains("linked/r"));  // an owner folder reached through a link
}

TEST(Reconcile, NoClones) {
  // A new workspace saves an empty inventory.
  TempDir fresh;
  fs::create_directories(fresh.path() / "repos");
  ASSERT_TRUE(reconciling(fresh.path()).reconcile_inventory().has_value());
  EXPECT_EQ(cadentia::testing::read_file(fresh.path() / "inventory.json"), "{}\n");

  // Without "repos" every entry is stale, and none is removed.
  TempDir bare;
  write_file(bare.path() / "inventory.json", R"({"o/r": {"cloned_at": "t", "last_accessed": "t"}})");
  const Workspace workspace = reconciling(bare.path());
  ASSERT_TRUE(workspace.reconcile_inventory().has_value());
  EXPECT_TRUE(workspace.load_inventory().at("o/r").stale);

  // The root folder itself does not exist, so the save has nowhere to write and its failure is the
  // result.
  const auto unsaved = reconciling(bare.path() / "missing").reconcile_inventory();
  ASSERT_FALSE(unsaved.has_value());
  EXPECT_TRUE(unsaved.error().starts_with("failed to write ")) << unsaved.error();
}

TEST(Reconcile, UnlistableFolderIsTheError) {
  for (const char* locked : {"repos", "repos/o"}) {
    SCOPED_TRACE(locked);
    TempDir dir;
    fs::create_directories(dir.path() / "repos" / "o" / "r");
    common::testing::open_for_reading(dir.path());
    fs::permissions(dir.path(), fs::perms::all);  // the save may write beside "repos"
    fs::permissions(dir.path() / locked, fs::perms::none);
    // Permission bits do not hold back root, so the check runs without privileges and hands its
    // verdict back as an exit status. Zero needs both the listing error and no saved inventory: a
    // partial listing must not mark unseen clones stale.
    const int status = common::testing::exit_status_unprivileged([&] {
      const auto reconciled = reconciling(dir.path()).reconcile_inventory();
      const bool refused = !reconciled.has_value() && reconciled.error() == "Permission denied";
      return refused && !fs::exists(dir.path() / "inventory.json") ? 0 : 1;
    });
    // Access is given back so that the temporary tree can be listed and removed again.
    fs::permissions(dir.path() / locked, fs::perms::owner_all);
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace vireo::server::workspace
