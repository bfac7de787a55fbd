/*
 * Exercises the all-or-nothing writing of a list of assets in fresh temporary folders. A
 * transaction stages hidden files next to the targets, then commits them, and on failure puts
 * earlier targets back; the tests judge it by its message, by file contents and by a full listing
 * of the folder. The options let a test fix the tag used in staging names and inject an error at a
 * chosen asset. The rollback step is also called directly with hand-made backups.
 */
#include "cadentia/mcp/transaction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"

namespace cadentia::mcp {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::read_file;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  // Hidden names are listed too, so a staging or backup file left behind shows up in every
  // comparison. The iterator's order is unspecified, hence the sort.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

std::string message_of(const std::expected<void, error::CadentiaError>& result) {
  // Success becomes text as well, so a mismatch prints what happened instead of a bare false.
  return result ? "succeeded" : result.error().message();
}

TEST(WriteTransaction, EmptyListWritesNothing) {
  const TempDir dir;
  EXPECT_TRUE(write_transaction({}));
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(WriteTransaction, BadTargetsAreRefusedBeforeAnyWrite) {
  const TempDir dir;
  const fs::path good = dir.path() / "a.md";
  // The byte 0xFF never occurs in UTF-8, so this name cannot be shown as text; the expected
  // message has the replacement character U+FFFD, bytes EF BF BD, in its place.
  const std::string invalid_name = "bad\xff.md";
  const struct {
    fs::path target;
    std::string message;
  } cases[] = {
      {"/", "config error: MCP asset / has no parent"},
      {dir.path() / invalid_name, "config error: bad MCP asset path " + dir.path().string() + "/bad\xEF\xBF\xBD.md"},
      {dir.path() / "..", "config error: bad MCP asset path " + (dir.path() / "..").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    // The acceptable target comes first in the list, so the refusal of the second must also leave
    // no trace of the first.
    EXPECT_EQ(message_of(write_transaction({{good, "new"}, {c.target, "x"}})), c.message);
    EXPECT_TRUE(entries(dir.path()).empty()) << "the staged file of the first asset is removed again";
  }
}

TEST(WriteTransaction, WritesNewAndReplacesExistingLeavingNoHiddenFiles) {
  const TempDir dir;
  write_file(dir.path() / "old.md", "former");
  ASSERT_TRUE(write_transaction({{dir.path() / "old.md", "replaced"}, {dir.path() / "new.md", "fresh"}}));
  EXPECT_EQ(read_file(dir.path() / "old.md"), "replaced");
  EXPECT_EQ(read_file(dir.path() / "new.md"), "fresh");
  // The listing holds exactly the two targets, so the backup of old.md must be gone after a
  // successful commit as well.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"new.md", "old.md"}));
}

TEST(WriteTransaction, PlantedLinkAtTheStagingNameIsLeftAlone) {
  const TempDir dir;
  const fs::path victim = dir.path() / "victim";
  write_file(victim, "untouched");
  const fs::path planted = dir.path() / ".a.md.tmp.7.9";
  fs::create_symlink(victim, planted);
  // The tag makes the staging name of a.md equal to the planted link's name. Writing through that
  // link would change the victim file, so the transaction has to get a.md written without
  // following or removing it.
  ASSERT_TRUE(write_transaction({{dir.path() / "a.md", "written"}}, {.tag = "7.9", .failpoint = {}}));
  EXPECT_EQ(read_file(dir.path() / "a.md"), "written");
  EXPECT_EQ(read_file(victim), "untouched");
  // symlink_status looks at the link itself, where status would follow it and report on the
  // victim.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(planted)));
  EXPECT_EQ(fs::read_symlink(planted), victim);
}

TEST(WriteTransaction, FailedCommitRestoresEveryEarlierTarget) {
  const TempDir dir;
  // Only two.md does not exist beforehand, so the rollback has to cover both kinds of target:
  // restore one.md from its former text and delete two.md.
  const std::vector<fs::path> targets{dir.path() / "one.md", dir.path() / "two.md", dir.path() / "three.md",
                                      dir.path() / "four.md"};
  write_file(targets[0], "first former");
  write_file(targets[2], "third former");
  write_file(targets[3], "fourth former");
  std::vector<Asset> assets;
  for (const fs::path& target : targets) assets.push_back({target, "new"});
  const auto failpoint = [](std::size_t index) {
    // Indexes count from 0, so the commit of three.md fails once one.md and two.md are done and
    // before four.md is touched. A default error_code means no error and lets the commit go on.
    return index == 2 ? std::make_error_code(std::errc::io_error) : std::error_code();
  };
  const auto result = write_transaction(assets, {.tag = {}, .failpoint = failpoint});
  EXPECT_EQ(message_of(result), "config error: commit MCP asset " + targets[2].string() + ": " +
                                    std::make_error_code(std::errc::io_error).message() + "; prior assets restored");
  EXPECT_EQ(read_file(targets[0]), "first former");
  EXPECT_FALSE(fs::exists(targets[1])) << "a target that was new is removed again";
  EXPECT_EQ(read_file(targets[2]), "third former");
  EXPECT_EQ(read_file(targets[3]), "fourth former");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"four.md", "one.md", "three.md"}))
      << "no backup or staging file is left";
}

TEST(WriteTransaction, PrivateAssetIsOwnerOnlyAndNeverReplacesAnEntry) {
  const TempDir dir;
  const fs::path env = dir.path() / "cadentia_mcp.env";
  // The third member marks the asset as private.
  ASSERT_TRUE(write_transaction({{env, "# comment\n", true}}));
  // Masking with perms::all drops the file type but keeps the special bits, so the mode must be
  // exactly 0600.
  EXPECT_EQ(fs::status(env).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  write_file(dir.path() / "other.md", "former");
  // The refused private asset is second, so there is already an earlier asset to undo when the
  // transaction finds that env exists.
  const auto again = write_transaction({{dir.path() / "other.md", "new"}, {env, "# other\n", true}});
  EXPECT_FALSE(again);
  EXPECT_EQ(read_file(env), "# comment\n");
  EXPECT_EQ(read_file(dir.path() / "other.md"), "former") << "the earlier asset is rolled back";
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"cadentia_mcp.env", "other.md"}));
}

TEST(RollbackAssets, RemovesNewTargetsAndRestoresBackupsLastFirst) {
  const TempDir dir;
  write_file(dir.path() / "kept.md", "new");
  write_file(dir.path() / ".kept.md.backup.1", "former");
  write_file(dir.path() / "added.md", "new");
  // Each pair is a target and its backup. An empty backup path means that the target was new, so
  // it is deleted; otherwise the backup takes the target's place, which is why the listing no
  // longer shows it.
  rollback_assets({{dir.path() / "kept.md", dir.path() / ".kept.md.backup.1"}, {dir.path() / "added.md", {}}});
  EXPECT_EQ(read_file(dir.path() / "kept.md"), "former");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"kept.md"}));
}

}  // namespace
}  // namespace cadentia::mcp
