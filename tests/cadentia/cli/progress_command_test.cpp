/*
 * Runs the `progress` subcommand on temporary folders and checks its human and JSON reports and
 * its errors. The folder comes either from an argument or, without one, from the sources stored
 * under CADENTIA_HOME, which the fixture points into its own temporary folder. Snapshot files are
 * written by hand, so no scan has to run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cadentia/cli/capture.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::ScopedEnv;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;
using testing::run_captured;

class ProgressCommand : public ::testing::Test {
 protected:
  TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order and this one reads
  // dir_.path().
  ScopedEnv home_{"CADENTIA_HOME", (dir_.path() / "home").c_str()};
};

// A folder without progress files is a normal state with status 0: the human form says so in
// words, the JSON form with null for scan and enrich.
TEST_F(ProgressCommand, RootWithoutProgressFiles) {
  const std::string root = dir_.path().string();
  const auto human = run_captured({"progress", root});
  EXPECT_EQ(human.status, 0);
  EXPECT_EQ(human.out, "progress for " + root + "\n  scan:    no scan has run\n  enrich:  no enrichment has run\n");
  const auto json = run_captured({"progress", "--json", root});
  EXPECT_EQ(json.out, "{\"sources\":[{\"enrich\":null,\"library_root\":\"" + root + "\",\"scan\":null}]}\n");
  // The last format flag wins, and flags may follow the folder.
  EXPECT_EQ(run_captured({"progress", root, "--json", "--format", "human"}).out, human.out);
}

TEST_F(ProgressCommand, ReadsAFinishedScanSnapshot) {
  write_file(dir_.path() / ".cadentia" / "scan_progress.json",
             R"({"pid":1,"stage":"done","done":2,"total":2,"analyze_done":1,"analyze_total":1,"analyzed":1,)"
             R"("reused_stat":1,"reused_hash":0,"failed":0,"damaged_files":0,"skipped_frames":0,"started_unix":10,)"
             R"("updated_unix":20})");
  const auto outcome = run_captured({"progress", dir_.path().string()});
  // Reused is the sum of the stat and hash counts, here 1 + 0, and the file count is the total
  // from the snapshot.
  EXPECT_NE(outcome.out.find("  scan:    complete — 2 files (1 analyzed, 1 reused, 0 failed)\n"), std::string::npos)
      << outcome.out;
}

TEST_F(ProgressCommand, ArgumentErrors) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"progress", "--format"}, "progress: --format expects 'json' or 'human', got None"},
      {{"progress", "--format", "xml"}, "progress: --format expects 'json' or 'human', got Some(\"xml\")"},
      {{"progress", "--verbose"}, "progress: unexpected argument '--verbose'"},
      {{"progress"}, "no sources configured — add one with `cadentia sources add <dir>`"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "error: config error: " + message + "\n");
  }
}

// An existing regular file is refused with the same message as an absent path, and --json does not
// turn the error into JSON.
TEST_F(ProgressCommand, ARootThatIsNoFolderFails) {
  const fs::path absent = dir_.path() / "absent";
  const fs::path file = dir_.path() / "a.mp3";
  write_file(file, "x");
  const std::pair<std::vector<std::string>, fs::path> cases[] = {
      {{"progress", absent.string()}, absent},
      {{"progress", "--json", absent.string()}, absent},
      {{"progress", file.string()}, file},
  };
  for (const auto& [args, root] : cases) {
    SCOPED_TRACE(args[1]);
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "error: io error: no such folder: " + root.string() + "\n");
  }
  // A configured source that is gone fails the config-driven form the same way.
  fs::create_directories(absent);
  // Resolved while the folder still exists, because canonical() fails on a missing path. The error
  // prints the stored, resolved path, which differs from the given one if the temporary folder
  // lies behind a symlink.
  const fs::path stored = fs::canonical(absent);
  ASSERT_EQ(run_captured({"sources", "add", absent.string()}).status, 0);
  // remove() deletes only an empty folder, so this also depends on `sources add` leaving nothing
  // inside it.
  fs::remove(absent);
  const auto outcome = run_captured({"progress"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "error: io error: no such folder: " + stored.string() + "\n");
}

}  // namespace
}  // namespace cadentia::cli
