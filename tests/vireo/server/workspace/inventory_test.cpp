/*
 * Checks how a workspace's inventory is read, changed and saved, from the exact JSON text to its
 * place on disk. Accesses and builds each load the file, change one entry and save the whole
 * inventory again. A clock moved by hand makes the timestamps predictable, and folder listings
 * show whether a save left other files behind. Parsing accepts or rejects a text as a whole, and a
 * rejected file is copied aside before the next save replaces it.
 */
#include "vireo/server/workspace/inventory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/workspace/workspace.hpp"

namespace vireo::server::workspace {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::read_file;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;

// 2025-01-31T07:05:09
constexpr std::int64_t kJanuaryMorning = 1738307109;

// A clock the test moves by hand.
struct TestClock {
  // Shared, so that a clock handed to a workspace follows later changes to this value and stays
  // valid after a temporary TestClock{} is gone.
  std::shared_ptr<std::int64_t> seconds = std::make_shared<std::int64_t>(kJanuaryMorning);
  Clock clock() const {
    return [seconds = seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(*seconds)); };
  }
};

Workspace github_at(const fs::path& root, const TestClock& clock) {
  return Workspace::github(root).with_clock(clock.clock());
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Sets the modification time of `path` to `seconds` after the epoch.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  // Whole seconds with no fraction, so that a later stat can compare tv_sec exactly. The helper
  // returns void because ASSERT_EQ requires it.
  const timespec when{static_cast<time_t>(seconds), 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The full text is compared, so key order, two-space indentation and the final newline are all
// part of the format.
constexpr std::string_view kGolden = R"({
  "a/b": {
    "cloned_at": "2025-01-31T07:05:09",
    "last_accessed": "2025-01-31T08:05:09",
    "access_count": 2,
    "stale": false,
    "last_built_sha": "5f1c2a",
    "last_built_revs": 10
  }
}
)";

TEST(Inventory, Golden) {
  TempDir dir;
  TestClock clock;
  const Workspace workspace = github_at(dir.path(), clock);
  // The entry is created at 07:05:09. The second access, an hour later, moves last_accessed to
  // 08:05:09 and leaves cloned_at alone.
  workspace.bump_access("a/b", "cloned");
  *clock.seconds += 3600;
  workspace.bump_access("a/b", "current");
  // Recording a build fills in the SHA and revisions without counting as an access, so
  // access_count stays at 2.
  workspace.record_built("a/b", "5f1c2a", RevsCount{10});
  const fs::path file = dir.path() / "inventory.json";
  EXPECT_EQ(read_file(file), kGolden);

  // A count is written as a bare number and a list as an array, so the JSON type tells the two
  // kinds of request apart when read back.
  workspace.record_built("a/b", "5f1c2a", RevsList{{"v1", "v2"}});
  const std::string listed = read_file(file);
  EXPECT_NE(listed.find("    \"last_built_revs\": [\n      \"v1\",\n      \"v2\"\n    ]\n  }\n}\n"), std::string::npos)
      << listed;

  // Recording without revisions removes the key instead of leaving the older list behind, which
  // would describe a different build.
  workspace.record_built("a/b", "5f1c2a", std::nullopt);
  const std::string cleared = read_file(file);
  EXPECT_EQ(cleared.find("last_built_revs"), std::string::npos) << cleared;
  EXPECT_NE(cleared.find("    \"last_built_sha\": \"5f1c2a\"\n  }\n}\n"), std::string::npos) << cleared;
  EXPECT_EQ(workspace.last_built_revs("a/b"), std::nullopt);

  EXPECT_EQ(serialise_inventory({}), "{}\n");
}

TEST(Inventory, FirstAccessAndStatus) {
  TempDir dir;
  TestClock clock;
  const Workspace workspace = github_at(dir.path(), clock);
  EXPECT_EQ(workspace.last_built_sha("a/b"), std::nullopt);
  EXPECT_EQ(workspace.last_built_revs("a/b"), std::nullopt);

  // The first access creates the entry and sets its clone time even when the status is 'current'.
  workspace.bump_access("a/b", "current");
  Inventory inventory = workspace.load_inventory();
  ASSERT_EQ(inventory.size(), 1U);
  const InventoryEntry first = inventory.at("a/b");
  EXPECT_EQ(first.access_count, 1U);
  EXPECT_EQ(first.cloned_at, "2025-01-31T07:05:09");
  EXPECT_EQ(first.last_accessed, first.cloned_at);

  *clock.seconds += 60;
  // 'updated' moves only the access time; 'cloned', a minute later, also resets cloned_at to
  // 07:07:09. Neither restarts the count, which reaches 3.
  workspace.bump_access("a/b", "updated");
  EXPECT_EQ(workspace.load_inventory().at("a/b").cloned_at, "2025-01-31T07:05:09");
  EXPECT_EQ(workspace.load_inventory().at("a/b").last_accessed, "2025-01-31T07:06:09");
  *clock.seconds += 60;
  workspace.bump_access("a/b", "cloned");
  const InventoryEntry cloned = workspace.load_inventory().at("a/b");
  EXPECT_EQ(cloned.cloned_at, "2025-01-31T07:07:09");
  EXPECT_EQ(cloned.access_count, 3U);

  // A stale entry is fresh again once activated, and an empty clone time is filled in.
  write_file(dir.path() / "inventory.json",
             R"({"a/b": {"cloned_at": "", "last_accessed": "2020-01-01T00:00:00", "stale": true}})");
  // The file has no access_count, so it is read as 0 and this access makes it 1. The clock is two
  // minutes past its start, hence 07:07:09.
  workspace.bump_access("a/b", "current");
  const InventoryEntry revived = workspace.load_inventory().at("a/b");
  EXPECT_FALSE(revived.stale);
  EXPECT_EQ(revived.cloned_at, "2025-01-31T07:07:09");
  EXPECT_EQ(revived.access_count, 1U);
}

TEST(Inventory, ConcurrentBumpsAllCount) {
  // Each load-modify-save holds the inventory lock, so no thread's update is lost.
  TempDir dir;
  const Workspace workspace = github_at(dir.path(), TestClock{});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread works on its own copy, and the copies share one lock. Four threads with two
    // accesses each must give 8.
    threads.emplace_back([copy = workspace] {
      for (int i = 0; i < 2; ++i) copy.bump_access("a/b", "current");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(workspace.load_inventory().at("a/b").access_count, 8U);
}

TEST(Inventory, RecordBuiltForUnknownNameWritesNothing) {
  TempDir dir;
  const Workspace workspace = github_at(dir.path(), TestClock{});
  const fs::path file = dir.path() / "inventory.json";
  const std::string text = R"({"o/r": {"cloned_at": "x", "last_accessed": "y"}})";
  write_file(file, text);
  // An old modification time makes a rewrite visible even if it produced the same text.
  set_mtime(file, 1000000000);
  // Only a name already in the inventory can have a build recorded, so an unknown one must not add
  // an entry or touch the file.
  workspace.record_built("o/other", "abc", RevsCount{1});
  EXPECT_EQ(read_file(file), text);
  struct stat info{};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);

  // Without any file, nothing is created.
  TempDir empty;
  github_at(empty.path(), TestClock{}).record_built("o/r", "abc", std::nullopt);
  EXPECT_TRUE(names_in(empty.path()).empty());
}

TEST(Inventory, Reading) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Inventory> expected;  // absent: the text is not an inventory
  };
  // Only the two times are set here; the cases that omit the other fields compare equal to this
  // record, which pins down their defaults.
  InventoryEntry plain = first_record("t1");
  plain.last_accessed = "t2";
  InventoryEntry counted = plain;
  counted.last_built_revs = RevsCount{10};
  InventoryEntry listed = plain;
  listed.last_built_revs = RevsList{{"v1", "v2"}};
  listed.last_built_sha = "abc";
  listed.access_count = 4;
  listed.stale = true;
  // One bad entry rejects the whole text: in 'missing cloned_at', 'o/a' is complete and is still
  // not returned. A repeated name is allowed and the later entry wins, but a repeated key inside
  // an entry is an error. Null build fields read the same as absent ones.
  const Case cases[] = {
      {"empty object", " {} \n", Inventory{}},
      {"extra key", R"({"o/r": {"cloned_at": "t1", "last_accessed": "t2", "owner": 7}})", Inventory{{"o/r", plain}}},
      {"null build fields",
       R"({"o/r": {"cloned_at": "t1", "last_accessed": "t2", "last_built_sha": null, "last_built_revs": null}})",
       Inventory{{"o/r", plain}}},
      {"count", R"({"o/r": {"cloned_at": "t1", "last_accessed": "t2", "last_built_revs": 10}})",
       Inventory{{"o/r", counted}}},
      {"list", R"({"o/r": {"cloned_at": "t1", "last_accessed": "t2", "access_count": 4, "stale": true,
                   "last_built_sha": "abc", "last_built_revs": ["v1", "v2"]}})",
       Inventory{{"o/r", listed}}},
      {"repeated name keeps the later",
       R"({"o/r": {"cloned_at": "a", "last_accessed": "b"}, "o/r": {"cloned_at": "t1", "last_accessed": "t2"}})",
       Inventory{{"o/r", plain}}},
      {"missing cloned_at",
       R"({"o/a": {"cloned_at": "t1", "last_accessed": "t2"}, "o/r": {"last_accessed": "t2"}})", std::nullopt},
      {"missing last_accessed", R"({"o/r": {"cloned_at": "t1"}})", std::nullopt},
      {"repeated key", R"({"o/r": {"cloned_at": "t1", "cloned_at": "t1", "last_accessed": "t2"}})", std::nullopt},
      {"bad revs", R"({"o/r": {"cloned_at": "t1", "last_accessed": "t2", "last_built_revs": "v1"}})", std::nullopt},
      {"negative count", R"({"o/r": {"cloned_at": "t1", "last_accessed": "t2", "access_count": -1}})", std::nullopt},
      {"trailing text", R"({} {})", std::nullopt},
      {"not an object", R"([])", std::nullopt},
      {"empty file", "", std::nullopt},
      {"not UTF-8", "{\"o/\xff\": {\"cloned_at\": \"t1\", \"last_accessed\": \"t2\"}}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_inventory(c.text), c.expected);
  }
}

TEST(Inventory, ExtraKeyGoneAfterSave) {
  TempDir dir;
  const Workspace workspace = github_at(dir.path(), TestClock{});
  const fs::path file = dir.path() / "inventory.json";
  write_file(file, R"({"o/r": {"cloned_at": "t1", "last_accessed": "t2", "owner": 7}})");
  EXPECT_EQ(workspace.load_inventory().at("o/r").cloned_at, "t1");
  // Unknown keys are tolerated on reading but not carried along, so the first save drops 'owner'
  // while the known fields stay.
  workspace.bump_access("o/r", "current");
  const std::string saved = read_file(file);
  EXPECT_EQ(saved.find("owner"), std::string::npos) << saved;
  EXPECT_EQ(workspace.load_inventory().at("o/r").cloned_at, "t1");
}

TEST(Inventory, UnparsableFileIsKeptBeforeTheSave) {
  TempDir dir;
  const Workspace workspace = github_at(dir.path(), TestClock{});
  const fs::path file = dir.path() / "inventory.json";
  const fs::path backup = dir.path() / "inventory.json.bak";
  const std::string broken =
      R"({"o/kept": {"cloned_at": "t1", "last_accessed": "t2"}, "o/bad": {"last_accessed": "t2"}})";
  write_file(file, broken);
  // An older backup is already there, to show that it gets replaced by the newest unreadable text.
  write_file(backup, "an older copy");
  // Reading alone yields an empty inventory; the copy and the warning come with the access below.
  EXPECT_TRUE(workspace.load_inventory().empty());

  log::testing::ScopedCapture capture;
  workspace.bump_access("o/new", "cloned");
  // 'o/kept' is gone from the new inventory although its entry was complete, because nothing is
  // salvaged from a rejected file. It survives only in the backup.
  Inventory expected{{"o/new", first_record("2025-01-31T07:05:09")}};
  expected.at("o/new").access_count = 1;
  EXPECT_EQ(workspace.load_inventory(), expected);
  EXPECT_EQ(read_file(backup), broken);
  const std::string warning = "inventory " + file.string() + " is unreadable; kept as " + backup.string() +
                              " and starting empty";
  EXPECT_EQ(capture.count(log::Level::kWarn, warning), 1U);

  // The next save finds a good file: the copy stays as it is and nothing more is said.
  workspace.bump_access("o/new", "current");
  EXPECT_EQ(read_file(backup), broken);
  EXPECT_EQ(capture.count(log::Level::kWarn, warning), 1U);
  // Exactly these two names: no temporary file is left behind.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"inventory.json", "inventory.json.bak"}));
}

TEST(Inventory, SaveReplacesTheFileWhole) {
  TempDir dir;
  const Workspace workspace = github_at(dir.path(), TestClock{});
  // The unlocked calls expect the caller to hold this lock, so that nobody changes the file
  // between a load and the save that follows.
  std::lock_guard lock(workspace.inventory_lock());
  Inventory inventory{{"o/r", first_record("t")}};
  ASSERT_TRUE(workspace.save_inventory_unlocked(inventory).has_value());
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"inventory.json"});
  EXPECT_EQ(workspace.load_inventory_unlocked(), inventory);

  // The byte 0xff cannot occur in UTF-8, so this name has no JSON form and the save reports an
  // error instead of writing a text that could not be parsed again.
  inventory.emplace("o/\xff", first_record("t"));
  const auto unwritable = workspace.save_inventory_unlocked(inventory);
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error(), "failed to serialise inventory");

  // A save does not create the missing folder; the error names the file and ends with the system's
  // reason.
  const Workspace missing = github_at(dir.path() / "missing", TestClock{});
  const auto failed = missing.save_inventory_unlocked({});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "failed to write " + (dir.path() / "missing" / "inventory.json").string() +
                                ": No such file or directory");
}

TEST(Inventory, LocalLocations) {
  // No root and no anchor: no inventory at all.
  const Workspace unbound = Workspace::local("").with_clock(TestClock{}.clock());
  // Without a path, an access is quietly dropped and lookups come back empty, with no error for
  // the caller.
  EXPECT_EQ(unbound.inventory_path(), std::nullopt);
  unbound.bump_access("local/x", "cloned");
  EXPECT_EQ(unbound.last_built_sha("local/x"), std::nullopt);
  EXPECT_TRUE(unbound.load_inventory().empty());

  TempDir dir;
  // The folder is made up front because these calls work on the inventory directly, without an
  // activation.
  fs::create_directories(dir.path() / ".mcp-workspace");
  const Workspace bound = Workspace::local(dir.path()).with_clock(TestClock{}.clock());
  bound.bump_access("local/x", "cloned");
  // This works because the access above has already created the entry; a build for an unknown name
  // would be ignored.
  bound.record_built("local/x", "local-00000000000000ff", std::nullopt);
  EXPECT_EQ(names_in(dir.path() / ".mcp-workspace"), std::set<std::string>{"inventory.json"});
  EXPECT_EQ(bound.last_built_sha("local/x"), "local-00000000000000ff");

  // The anchor gives a rootless workspace its inventory; the first anchor stays.
  TempDir anchor;
  fs::create_directories(anchor.path() / ".mcp-workspace");
  // The second call is ignored, so the root and inventory path below still point into the first
  // folder.
  unbound.set_anchor(anchor.path());
  unbound.set_anchor(dir.path());
  EXPECT_EQ(unbound.effective_root(), anchor.path());
  EXPECT_EQ(unbound.inventory_path(), anchor.path() / ".mcp-workspace" / "inventory.json");
  unbound.bump_access("local/x", "cloned");
  EXPECT_EQ(unbound.load_inventory().size(), 1U);
  // A github workspace keeps the file directly in its root; only local ones put it in
  // .mcp-workspace.
  EXPECT_EQ(Workspace::github(dir.path()).inventory_path(), dir.path() / "inventory.json");
}

}  // namespace
}  // namespace vireo::server::workspace
