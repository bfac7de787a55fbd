/*
 * Checks how a graph is saved as numbered generation folders, with the file CURRENT naming the one
 * to load. GenerationTxn::begin picks the next number and creates a stage folder, the caller fills
 * it, and publish flushes it, renames it into place and then replaces CURRENT. resolve_snapshot
 * follows that pointer back to the folder to load. Because the pointer changes last, a save that
 * stops earlier leaves the old generation selected. The later tests use a file system hook to
 * record steps, make them fail or end the process at a chosen one.
 */
#include "ombrel/graph/storage/disk/generation.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../file_bytes.hpp"

#include "../temp_dir.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/disk/fs_shim.hpp"
#include "ombrel/graph/storage/file_bytes.hpp"

namespace ombrel::graph::storage::disk {
namespace {

namespace fs = std::filesystem;
using storage::testing::read_text;
using storage::testing::write_text;
using storage::testing::TempDir;

// A complete snapshot in `dir` whose metadata records `label`.
void fill_snapshot(const fs::path& dir, std::string_view label) {
  // The label ends up in the metadata, so a test can tell which snapshot was loaded. This file and
  // kMetaFile are the two that publish requires; the segment file adds a nested folder for the
  // flush and sweep logic to deal with.
  write_text(dir / kSnapshotMetadataFile, label);
  write_text(dir / kMetaFile, "{}");
  write_text(dir / kSegmentDir / "node_slots.bin", std::string(32, 'x'));
}

// Creates the folder directly, without a transaction and without touching CURRENT. An incomplete
// generation is just an empty folder.
void make_generation(const fs::path& root, std::uint64_t number, bool complete = true) {
  const fs::path dir = root / kGenerationsDir / generation_name(number);
  fs::create_directories(dir);
  if (complete) fill_snapshot(dir, generation_name(number));
}

// Publishes one generation whose metadata holds `label`.
fs::path save_generation(const fs::path& root, std::string_view label) {
  auto txn = GenerationTxn::begin(root);
  EXPECT_TRUE(txn) << (txn ? "" : txn.error().message());
  fill_snapshot(txn->stage_dir, label);
  // publish consumes the transaction, hence the move. If it fails, the helper records the failure
  // and returns an empty path.
  auto published = std::move(*txn).publish();
  EXPECT_TRUE(published) << (published ? "" : published.error().message());
  return published.value_or(fs::path());
}

std::vector<std::string> dir_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(GenerationCurrent, ParsesOnlyOneExactForm) {
  struct Case {
    const char* content;
    const char* error;  // nullptr: resolves
  };
  const std::string valid = generation_name(3);
  // The messages show which check wins. A missing final newline and path separators are reported
  // as such, then a wrong prefix, then a wrong digit count or character. Twenty nines have the
  // right form but exceed the largest 64-bit number, 18446744073709551615, and number 4 is well
  // formed but has no folder.
  const std::vector<Case> cases = {
      {"gen_00000000000000000003\n", nullptr},
      {"gen_00000000000000000003", "CURRENT must end with one newline"},
      {"", "CURRENT must end with one newline"},
      {"gen_00000000000000000003\n\n", "CURRENT contains an invalid generation name"},
      {"gen_00000000000000000003\r\n", "CURRENT contains an invalid generation name"},
      {"gen_7\n", "CURRENT contains an invalid generation name"},
      {"gen_0000000000000000000x\n", "CURRENT contains an invalid generation name"},
      {"gen_+0000000000000000003\n", "CURRENT contains an invalid generation name"},
      {"gen_000000000000000000003\n", "CURRENT contains an invalid generation name"},
      {"generation_7\n", "CURRENT does not name a Ombrel generation"},
      {"gen\n", "CURRENT does not name a Ombrel generation"},
      {"../gen_00000000000000000003\n", "CURRENT contains a path component"},
      {"gen_0000000000000000000\\3\n", "CURRENT contains a path component"},
      {"gen_99999999999999999999\n", "CURRENT generation number is out of range"},
      {"gen_00000000000000000004\n", "CURRENT selects incomplete or missing generation gen_00000000000000000004"},
  };
  TempDir dir;
  // Generation 3 is the only one on disk, so the valid entry resolves and the entry for 4 does
  // not.
  make_generation(dir.path(), 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write_text(dir / kCurrentFile, c.content);
    const auto resolved = resolve_snapshot(dir.path());
    if (c.error == nullptr) {
      ASSERT_TRUE(resolved) << resolved.error().message();
      EXPECT_EQ(resolved->generation, 3u);
      // The graph folder and the folder to load from differ once a generation is selected; later
      // saves still start from the former.
      EXPECT_EQ(resolved->root_dir, dir.path());
      EXPECT_EQ(resolved->load_dir, dir.path() / kGenerationsDir / valid);
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().message(), c.error);
      EXPECT_TRUE(io::has_kind(resolved.error(), io::IoKind::InvalidData));
    }
  }
}

TEST(GenerationCurrent, IncompleteGenerationFailsLoadAndSave) {
  TempDir dir;
  make_generation(dir.path(), 2, /*complete=*/false);
  write_text(dir / kCurrentFile, generation_name(2) + "\n");
  const std::string expected = "CURRENT selects incomplete or missing generation " + generation_name(2);
  const auto resolved = resolve_snapshot(dir.path());
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().message(), expected);
  // Saving checks the pointer too. Otherwise a new save could replace a broken CURRENT and hide
  // that the selected generation was lost.
  const auto txn = GenerationTxn::begin(dir.path());
  ASSERT_FALSE(txn);
  EXPECT_EQ(txn.error().message(), expected);
}

TEST(GenerationCurrent, OnlyAMissingCurrentFallsBackToTheRoot) {
  TempDir dir;
  const auto fresh = resolve_snapshot(dir.path());
  // Without a CURRENT the graph folder itself is the snapshot, and there is no generation number.
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->generation);
  EXPECT_EQ(fresh->load_dir, dir.path());
  // A CURRENT that exists but cannot be read must not silently open the flat snapshot.
  fs::create_directories(dir / kCurrentFile);
  // A folder in place of the file makes reading it fail although the name exists.
  EXPECT_FALSE(resolve_snapshot(dir.path()));
}

TEST(GenerationBegin, FreshDirectoryTargetsGenerationOne) {
  TempDir dir;
  // Neither folder exists yet, so begin has to create the whole path.
  const fs::path root = dir / "nested" / "graph";
  auto txn = GenerationTxn::begin(root);
  ASSERT_TRUE(txn) << txn.error().message();
  EXPECT_EQ(txn->generation_name, "gen_00000000000000000001");
  EXPECT_EQ(txn->target_dir, root / kGenerationsDir / "gen_00000000000000000001");
  EXPECT_EQ(txn->generations_dir, root / kGenerationsDir);
  EXPECT_TRUE(fs::is_directory(txn->stage_dir));
  EXPECT_TRUE(fs::is_empty(txn->stage_dir));
  // The process id in the name is what lets a later begin judge whether the stage still has an
  // owner.
  const std::string stage = txn->stage_dir.filename().string();
  EXPECT_TRUE(stage.starts_with(".stage-" + std::to_string(::getpid()) + "-")) << stage;
}

TEST(GenerationBegin, NumbersAboveCurrentAndEveryWellNamedGeneration) {
  TempDir dir;
  make_generation(dir.path(), 3);
  // This folder is incomplete and not selected, but its number is taken. With 3 selected and 5 the
  // highest valid folder, the next number is 6; gen_9 has the wrong form and 8 is a plain file, so
  // neither counts.
  make_generation(dir.path(), 5, /*complete=*/false);
  fs::create_directories(dir / kGenerationsDir / "gen_9");
  write_text(dir / kGenerationsDir / generation_name(8), "a file, not a generation");
  write_text(dir / kCurrentFile, generation_name(3) + "\n");
  const auto txn = GenerationTxn::begin(dir.path());
  ASSERT_TRUE(txn) << txn.error().message();
  EXPECT_EQ(txn->generation_name, generation_name(6));
}

TEST(GenerationBegin, CounterAtItsLimitIsExhausted) {
  TempDir dir;
  // One more than the largest 64-bit number would wrap round to 0 and sort below the existing
  // generations, so begin has to refuse.
  make_generation(dir.path(), std::numeric_limits<std::uint64_t>::max());
  const auto txn = GenerationTxn::begin(dir.path());
  ASSERT_FALSE(txn);
  EXPECT_EQ(txn.error().message(), "generation counter exhausted");
  EXPECT_TRUE(io::has_kind(txn.error(), io::IoKind::InvalidData));
}

TEST(GenerationBegin, SweepsOnlyStagesNobodyIsFilling) {
  TempDir dir;
  const fs::path generations = dir / kGenerationsDir;
  // A stage under this process's own id counts as a leftover and is removed, even though the
  // process is alive.
  const std::string own = ".stage-" + std::to_string(::getpid()) + "-1";
  write_text(generations / own / "seg_000" / "out_edges.bin", "partial");
  // A pid far above any the system hands out belongs to no process.
  write_text(generations / ".stage-2147483646-2" / "metadata.json", "gone");
  // Process 1 is alive: its stage may still be filling.
  fs::create_directories(generations / ".stage-1-3");
  write_text(generations / ".stage-file", "not a directory");
  fs::create_directories(dir / "outside");
  write_text(dir / "outside" / "keep", "kept");
  // The sweep must neither delete this link nor follow it, which would empty a folder outside the
  // graph.
  fs::create_directory_symlink(dir / "outside", generations / ".stage-4-link");
  const auto txn = GenerationTxn::begin(dir.path());
  ASSERT_TRUE(txn) << txn.error().message();
  std::vector<std::string> left = dir_entries(generations);
  // The new stage has a name that varies from run to run, so it is taken out before the
  // comparison.
  std::erase(left, txn->stage_dir.filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{".stage-1-3", ".stage-4-link", ".stage-file"}));
  EXPECT_EQ(read_text(dir / "outside" / "keep"), "kept");
}

TEST(GenerationPublish, WritesAnExactPrivatePointer) {
  TempDir dir;
  auto txn = GenerationTxn::begin(dir.path());
  ASSERT_TRUE(txn);
  fill_snapshot(txn->stage_dir, "one");
  // The target does not exist, so a flush that tried to open whatever the link points to would
  // fail the whole save.
  fs::create_symlink("/nonexistent/target", txn->stage_dir / "dangling");
  // Copied first, because the transaction is given up by the publish call.
  const std::string name = txn->generation_name;
  const auto published = std::move(*txn).publish();
  ASSERT_TRUE(published) << published.error().message();
  EXPECT_EQ(*published, dir / kGenerationsDir / name);
  EXPECT_EQ(read_text(dir / kCurrentFile), name + "\n");
  // Four characters of prefix, twenty digits and the newline make 25.
  EXPECT_EQ(fs::file_size(dir / kCurrentFile), 25u);
  struct stat info {};
  ASSERT_EQ(::stat((dir / kCurrentFile).c_str(), &info), 0);
  // Only the owner may read or write the pointer.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The exact list also shows that no temporary pointer file was left beside the real one.
  EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{kCurrentFile, kGenerationsDir}));
  const auto resolved = resolve_snapshot(dir.path());
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->load_dir, *published);
  EXPECT_EQ(read_text(resolved->load_dir / kSnapshotMetadataFile), "one");
}

TEST(GenerationPublish, IncompleteStageChangesNothing) {
  TempDir dir;
  save_generation(dir.path(), "old");
  // Leaving out one required file at a time shows that each is checked by itself.
  for (const char* missing : {kMetaFile, kSnapshotMetadataFile}) {
    SCOPED_TRACE(missing);
    auto txn = GenerationTxn::begin(dir.path());
    ASSERT_TRUE(txn);
    fill_snapshot(txn->stage_dir, "new");
    fs::remove(txn->stage_dir / missing);
    const fs::path stage = txn->stage_dir;
    const auto published = std::move(*txn).publish();
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().message(), "generation stage is missing completion metadata");
    // A refused publish leaves the stage as it was. The next begin clears it, since it carries
    // this process's id.
    EXPECT_TRUE(fs::exists(stage / kSegmentDir / "node_slots.bin"));
    EXPECT_EQ(read_text(dir / kCurrentFile), generation_name(1) + "\n");
  }
}

TEST(GenerationPublish, FlushesEveryFileAndFolderBeforeItsRename) {
  TempDir dir;
  auto txn = GenerationTxn::begin(dir.path());
  ASSERT_TRUE(txn);
  fill_snapshot(txn->stage_dir, "one");
  const fs::path stage = txn->stage_dir;
  std::vector<std::pair<FsStep, fs::path>> steps;
  {
    // Returning nullopt lets the step go ahead, so this hook only records the order while the real
    // work is done.
    const ScopedFsHook hook([&](FsStep step, const fs::path& path) -> std::optional<int> {
      steps.emplace_back(step, path);
      return std::nullopt;
    });
    ASSERT_TRUE(std::move(*txn).publish());
  }
  std::vector<fs::path> synced;
  std::vector<fs::path> renamed;
  // The steps are replayed in order, so synced holds just what was flushed before the rename being
  // looked at. A path flushed too late is not found, and the check fails.
  for (const auto& [step, path] : steps) {
    if (step == FsStep::SyncFile || step == FsStep::SyncDir) synced.push_back(path);
    if (step != FsStep::Rename) continue;
    renamed.push_back(path);
    EXPECT_NE(std::find(synced.begin(), synced.end(), path), synced.end()) << path << " renamed before its fsync";
  }
  // The first rename moves the stage into place, the second puts the new pointer over CURRENT.
  // Reversed, CURRENT could name a folder that does not exist yet.
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_EQ(renamed[0], stage);
  for (const char* file : {kSnapshotMetadataFile, kMetaFile}) {
    EXPECT_NE(std::find(synced.begin(), synced.end(), stage / file), synced.end()) << file;
  }
  // Both iterators point into the same list, so comparing them compares the order of the flushes.
  const auto seg_synced = std::find(synced.begin(), synced.end(), stage / kSegmentDir);
  const auto stage_synced = std::find(synced.begin(), synced.end(), stage);
  EXPECT_LT(seg_synced, stage_synced) << "the deepest folders flush first";
  // Renaming the pointer changes the graph folder's entries, and these are durable only after that
  // folder is flushed too.
  EXPECT_EQ(steps.back(), std::make_pair(FsStep::SyncDir, dir.path()));
}

TEST(GenerationPublish, FailedPointerReplacementKeepsTheOldGeneration) {
  TempDir dir;
  save_generation(dir.path(), "old");
  for (const FsStep failing : {FsStep::WriteFile, FsStep::SyncFile, FsStep::Rename}) {
    auto txn = GenerationTxn::begin(dir.path());
    ASSERT_TRUE(txn);
    fill_snapshot(txn->stage_dir, "new");
    bool stage_renamed = false;
    // Lets everything up to and including the stage's rename succeed, then fails the chosen step
    // with EIO. The error therefore hits the pointer replacement and not the flushing of the
    // stage, which uses the same kinds of step.
    const ScopedFsHook hook([&](FsStep step, const fs::path& path) -> std::optional<int> {
      if (step == FsStep::Rename && path.parent_path() == txn->generations_dir) {
        stage_renamed = true;
        return std::nullopt;
      }
      return stage_renamed && step == failing ? std::optional<int>(EIO) : std::nullopt;
    });
    ASSERT_FALSE(std::move(*txn).publish());
    EXPECT_EQ(read_text(dir / kCurrentFile), generation_name(1) + "\n");
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{kCurrentFile, kGenerationsDir})) << "no .tmp left";
  }
  // The published but unselected generations are never reused.
  const auto txn = GenerationTxn::begin(dir.path());
  ASSERT_TRUE(txn);
  // Generation 1 is selected and the three failed attempts left folders 2, 3 and 4, so the next
  // number is 5.
  EXPECT_EQ(txn->generation_name, generation_name(5));
}

// What a crash leaves: a child process saves generation 2 over generation 1 and ends itself
// without cleanup just before the `nth` step of kind `step`.
struct CrashPoint {
  const char* name;
  FsStep step;
  // Counted from 1 for steps of this kind, starting with the child's call to begin.
  int nth;
  bool selects_new;  // the pointer was already replaced (a process crash keeps the rename)
};

void save_and_crash(const fs::path& root, const CrashPoint& point) {
  // The crash needs a process of its own. The hook is installed in the child alone, and _exit
  // skips destructors, so no cleanup code can tidy up what a real crash would leave.
  const pid_t child = ::fork();
  if (child == 0) {
    int seen = 0;
    const ScopedFsHook hook([&](FsStep step, const fs::path&) -> std::optional<int> {
      // Runs before the step is carried out, so the nth step itself does not happen.
      if (step == point.step && ++seen == point.nth) ::_exit(0);
      return std::nullopt;
    });
    auto txn = GenerationTxn::begin(root);
    // Codes 3 and 4 tell the parent that begin or publish failed by itself. Code 0 means the crash
    // point was reached or the save ran to its end, as it does for a count of 99.
    if (!txn) ::_exit(3);
    fill_snapshot(txn->stage_dir, "new");
    ::_exit(std::move(*txn).publish() ? 0 : 4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST(GenerationCrash, EveryCrashPointLoadsTheOldOrTheNewGeneration) {
  // The snapshot has one subfolder, so among the folder flushes the stage comes second, the
  // generations folder third and the graph folder fourth. Stopping before the second rename keeps
  // the old pointer; stopping before the fourth folder flush comes after that rename, so the new
  // generation is selected.
  const std::vector<CrashPoint> points = {
      {"creating the stage", FsStep::CreateDir, 3, false},
      {"flushing the first staged file", FsStep::SyncFile, 1, false},
      {"flushing the stage folder", FsStep::SyncDir, 2, false},
      {"renaming the stage", FsStep::Rename, 1, false},
      {"flushing the generations folder", FsStep::SyncDir, 3, false},
      {"writing the new pointer", FsStep::WriteFile, 1, false},
      {"renaming the new pointer", FsStep::Rename, 2, false},
      {"flushing the graph folder", FsStep::SyncDir, 4, true},
      {"after publishing", FsStep::SyncDir, 99, true},
  };
  for (const CrashPoint& point : points) {
    SCOPED_TRACE(point.name);
    TempDir dir;
    save_generation(dir.path(), "old");
    save_and_crash(dir.path(), point);
    // Whatever the crash left behind, loading has to work without any repair step.
    const auto resolved = resolve_snapshot(dir.path());
    ASSERT_TRUE(resolved) << resolved.error().message();
    const std::string label = read_text(resolved->load_dir / kSnapshotMetadataFile);
    EXPECT_EQ(label, point.selects_new ? "new" : "old");
    EXPECT_EQ(resolved->generation, point.selects_new ? 2u : 1u);
    // The next save starts cleanly and numbers above anything the crash left.
    const auto next = GenerationTxn::begin(dir.path());
    ASSERT_TRUE(next) << next.error().message();
    // If the crash came after the stage's rename, folder 2 exists unselected and the next number
    // is 3. If it came earlier, 2 is still free and may be used.
    EXPECT_GT(*parse_generation_name(next->generation_name), resolved->generation.value_or(0));
    for (const auto& entry : fs::directory_iterator(next->generations_dir)) {
      const std::string name = entry.path().filename().string();
      // The child has ended and been waited for, so its stage has no owner and begin must have
      // removed it. The one stage left belongs to the new transaction.
      if (name.starts_with(kStagePrefix)) {
        EXPECT_EQ(entry.path(), next->stage_dir);
      }
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
