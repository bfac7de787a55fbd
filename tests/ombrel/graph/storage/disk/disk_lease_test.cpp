/*
 * Checks who may write to a disk graph directory and what creating a graph leaves there. A lease
 * belongs to a writer lineage: the same lineage gets its lease back, while another lineage or
 * process is refused until it is released. The creation tests follow from a new directory through
 * prepare_mutation, which takes the lease and a private workspace, to the removal of workspaces
 * that dead writers left behind. Several tests fork, either to compete for the lease or to obtain
 * the pid of a process that has ended.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "disk_fixture.hpp"
#include "ombrel/graph/storage/mapped/mmap_vec.hpp"
#include "ombrel/graph/storage/file_bytes.hpp"

namespace ombrel::graph::storage::disk {
namespace {

namespace fs = std::filesystem;
using storage::testing::read_text;
using namespace testing;

// Exit code of a child process that tries to take the lease on `dir` through its own lineage:
// 0 when it got it, 1 with the expected refusal, 2 otherwise.
int take_in_child(const fs::path& dir) {
  // Formatted before the fork, so it names the parent's pid, which the refusal seen by the child
  // must report.
  const std::string holder = fmt::format(" (held by pid {})", ::getpid());
  const pid_t child = ::fork();
  if (child == 0) {
    // The child needs a lineage of its own, since a lineage that already holds the lease would
    // simply get it back.
    WriterLineage lineage;
    const auto lease = take_lease(lineage, dir);
    // _exit skips destructors and exit handlers, so the child does not clean up the parent's
    // temporary directory or report test results.
    if (lease.has_value()) ::_exit(0);
    const std::string expected = "disk graph " + dir.string() + " already has an active writer: ";
    const std::string message = lease.error().message();
    ::_exit(message.rfind(expected, 0) == 0 && message.ends_with(holder) ? 1 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit code and gives -1, which matches none of the expected
  // results.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DiskLease, HeldLeaseRefusesOtherProcessesAndLineagesUntilReleased) {
  TempDir dir;
  const fs::path root = dir / "g";
  WriterLineage lineage;
  auto lease = take_lease(lineage, root);
  ASSERT_TRUE(lease.has_value()) << lease.error().message();
  EXPECT_EQ(read_text(root / ".ombrel.lock"), fmt::format("pid={}\n", ::getpid()));
  EXPECT_EQ(take_in_child(root), 1);
  // Same process, different lineage: being refused here shows that the pid does not decide
  // ownership.
  WriterLineage other;
  const auto refused = take_lease(other, root);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, std::make_error_code(std::errc::operation_would_block));
  lease->reset();
  EXPECT_EQ(take_in_child(root), 0);
  // A child held the lease last, so only the pid= prefix is compared and not the parent's number.
  EXPECT_EQ(read_text(root / ".ombrel.lock").rfind("pid=", 0), 0u) << "the lock file stays";
}

TEST(DiskLease, SameLineageReusesItsLeaseAlsoThroughATrailingSlash) {
  TempDir dir;
  WriterLineage lineage;
  const auto first = take_lease(lineage, dir / "g");
  ASSERT_TRUE(first.has_value());
  const auto again = take_lease(lineage, fs::path((dir / "g").string() + "/"));
  ASSERT_TRUE(again.has_value());
  // Both handles are alive at once, so equal pointers mean one shared lease and not a release
  // followed by a new one.
  EXPECT_EQ(first->get(), again->get());
}

TEST(DiskLease, EndedLineageIsRefused) {
  TempDir dir;
  WriterLineage lineage;
  // The directory is free, so the refusal can come from nothing but this flag.
  lineage.ended = true;
  const auto refused = take_lease(lineage, dir / "g");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "disk writer ownership has ended");
}

TEST(DiskCreate, NewGraphHasExactlyFourPresizedFiles) {
  TempDir dir;
  auto graph = DiskGraph::new_at_path(dir / "g");
  ASSERT_TRUE(graph.has_value());
  std::map<std::string, std::uintmax_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "g")) {
    // Directories are skipped and paths are made relative, so comparing whole maps catches an
    // additional file as well as a wrong size.
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir / "g").string()] = entry.file_size();
  }
  const std::map<std::string, std::uintmax_t> expected{{"seg_000/node_slots.bin", 16384},
                                                       {"seg_000/out_offsets.bin", 8200},
                                                       {"seg_000/in_offsets.bin", 8200},
                                                       {"seg_000/_pending_edges.bin", 16777216}};
  EXPECT_EQ(files, expected);
  EXPECT_EQ(graph->node_count(), 0u);
  EXPECT_EQ(graph->edge_count(), 0u);
  EXPECT_EQ(graph->lease(), nullptr) << "a missing directory is created without a lease";
}

TEST(DiskCreate, RefusesADirectoryThatHoldsAGraph) {
  // A new directory per marker, so one marker alone must cause the refusal. Its content is just
  // "x", which shows that presence is enough and the file need not be a valid graph.
  for (const char* marker : {"CURRENT", "disk_graph_meta.json", "seg_000/node_slots.bin"}) {
    SCOPED_TRACE(marker);
    TempDir dir;
    fs::create_directories(dir / "g" / "seg_000");
    std::ofstream(dir / "g" / marker) << "x";
    const auto refused = DiskGraph::new_at_path(dir / "g");
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find("already holds a graph"), std::string::npos);
    EXPECT_EQ(read_text(dir / "g" / marker), "x") << "nothing is truncated";
  }
}

TEST(DiskCreate, AnExistingEmptyDirectoryIsLeasedFirst) {
  TempDir dir;
  fs::create_directories(dir / "g");
  WriterLineage other;
  // Held by a foreign lineage first, so creation must fail; after the reset it succeeds and the
  // graph keeps a lease, unlike a graph whose directory did not exist.
  auto held = take_lease(other, dir / "g");
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(DiskGraph::new_at_path(dir / "g").has_value()) << "another writer holds the directory";
  held->reset();
  auto graph = DiskGraph::new_at_path(dir / "g");
  ASSERT_TRUE(graph.has_value());
  EXPECT_NE(graph->lease(), nullptr);
}

TEST(DiskCreate, PrepareMutationTakesTheLeaseAndAWorkspaceOnce) {
  TempDir dir;
  auto graph = DiskGraph::new_at_path(dir / "g");
  ASSERT_TRUE(graph.has_value());
  ASSERT_TRUE(graph->prepare_mutation());
  ASSERT_NE(graph->workspace(), nullptr);
  const fs::path workspace = graph->workspace()->dir;
  const std::string name = workspace.filename().string();
  EXPECT_EQ(name.rfind(fmt::format(".working-{}-", ::getpid()), 0), 0u) << name;
  EXPECT_EQ(workspace.parent_path(), dir / "g");
  EXPECT_TRUE(fs::is_directory(workspace / "seg_000"));
  // A second call is harmless: it keeps the workspace and does not allot another number.
  ASSERT_TRUE(graph->prepare_mutation());
  EXPECT_EQ(graph->workspace()->dir, workspace);
  auto second = DiskGraph::new_at_path(dir / "h");
  ASSERT_TRUE(second->prepare_mutation());
  EXPECT_NE(second->workspace()->dir.filename(), workspace.filename()) << "each workspace gets the next number";
  // Assigning an error destroys the contained graph, and with it the last holder of the workspace.
  graph = std::unexpected(IoError{});
  EXPECT_FALSE(fs::exists(workspace)) << "the last holder removes the workspace";
}

TEST(DiskCreate, TakingTheLeaseSweepsOnlyKilledWritersWorkspaces) {
  TempDir dir;
  fs::create_directories(dir / "g");
  // A child that ends at once supplies the pid of a dead writer. It has to be reaped by waitpid,
  // because as a zombie the process would still exist.
  const pid_t killed = ::fork();
  if (killed == 0) ::_exit(0);
  ::waitpid(killed, nullptr, 0);
  const std::string k = std::to_string(killed);
  const auto workspace = [&](const std::string& name) {
    fs::create_directories(dir / "g" / name / "seg_000");
    std::ofstream(dir / "g" / name / "seg_000" / "node_slots.bin") << "slots";
    const struct timespec two_minutes_ago[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 120, 0}};
    // Set last, since creating seg_000 inside the directory renews its modification time. The
    // access time is left alone, and 120 seconds of age keep the workspace from counting as fresh.
    EXPECT_EQ(::utimensat(AT_FDCWD, (dir / "g" / name).c_str(), two_minutes_ago, AT_SYMLINK_NOFOLLOW), 0);
  };
  // Both names have the dead pid followed by a number; "2f" shows that the number part may contain
  // a letter.
  const std::vector<std::string> swept = {".working-" + k + "-1", ".working-" + k + "-2f"};
  // Kept in turn because pid 1 is alive, because the entry is a link, because another user owns
  // it, because the number is missing, and because x is no pid.
  const std::vector<std::string> kept = {".working-1-3", ".working-" + k + "-4", ".working-" + k + "-5",
                                         ".working-" + k, ".working-x-6"};
  for (const auto& name : swept) workspace(name);
  for (const auto& name : kept) workspace(name);
  fs::remove_all(dir / "g" / kept[1]);
  fs::create_directories(dir / "outside" / "seg_000");
  fs::create_directory_symlink(dir / "outside", dir / "g" / kept[1]);  // a link, never followed
  // On Linux giving a directory to another user takes root privileges, so the test stops here
  // without them.
  ASSERT_EQ(::chown((dir / "g" / kept[2]).c_str(), 65534, 65534), 0);  // someone else's
  const struct timespec two_minutes_ago[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 120, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "g" / kept[2]).c_str(), two_minutes_ago, 0), 0);
  fs::create_directories(dir / "g" / (".working-" + k + "-7"));  // fresh: its writer may just have died
  auto graph = DiskGraph::new_at_path(dir / "g");
  ASSERT_TRUE(graph.has_value());
  ASSERT_TRUE(graph->prepare_mutation());
  for (const auto& name : swept) EXPECT_FALSE(fs::exists(dir / "g" / name)) << name;
  // symlink_status looks at the link itself, so the check does not depend on where the link leads.
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "g" / name))) << name;
  EXPECT_TRUE(fs::exists(dir / "g" / (".working-" + k + "-7")));
  EXPECT_TRUE(fs::exists(dir / "outside" / "seg_000"));
}

TEST(DiskCreate, TreeRemovalUnlinksSymbolicLinksWithoutFollowing) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  std::ofstream(dir / "outside" / "keep.txt") << "keep";
  fs::create_directories(dir / "tree" / "sub");
  // The link sits one level down, so the removal meets it while descending. Following it would
  // delete keep.txt outside the tree.
  fs::create_directory_symlink(dir / "outside", dir / "tree" / "sub" / "link");
  ASSERT_TRUE(remove_tree(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(read_text(dir / "outside" / "keep.txt"), "keep");
  EXPECT_TRUE(remove_tree(dir / "missing")) << "a missing path counts as removed";
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
