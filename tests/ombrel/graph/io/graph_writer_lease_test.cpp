/*
 * Tests that one writer at a time holds a graph, and that a replaced or altered graph is noticed.
 * The lease tests set a child process and this process against each other, read the owner record
 * kept for the graph and check the refusal texts. Taking a lease also clears temporary files of
 * writers that have died. The identity test compares captures made before and after a change. File
 * times are set by hand, so no test has to wait for a file to age.
 */
#include "ombrel/graph/io/graph_writer_lease.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "ombrel/graph/io/graph_file_identity.hpp"
#include "ombrel/graph/io/lease_holding_child.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel/graph/storage/file_bytes.hpp"

namespace ombrel::graph::io {
namespace {

namespace fs = std::filesystem;
using storage::testing::read_text;
using namespace std::chrono_literals;
using storage::testing::TempDir;

using testing::LeaseHoldingChild;

TEST(GraphWriterLease, AnotherProcessHoldingTheLeaseIsNamedAndAWaitOfZeroRefusesAtOnce) {
  TempDir dir;
  const fs::path graph = dir / "music.omb";
  LeaseHoldingChild child(graph, "  mcp\tserver  ");
  // The label is stored cleaned: its outer spaces are gone and the tab has become a space.
  EXPECT_NE(read_text(writer_owner_path(graph)).find("label=mcp server\n"), std::string::npos);

  // The bound of 40 ms tells a refusal on the first attempt from one that waited and tried again.
  const auto start = std::chrono::steady_clock::now();
  auto refused = GraphWriterLease::acquire_labeled(graph, 0ms, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 40ms);
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(refused.error().holder.has_value());
  EXPECT_EQ(refused.error().holder->pid, static_cast<std::uint32_t>(child.pid()));
  EXPECT_EQ(refused.error().error.code, std::errc::operation_would_block);
  const std::string expected_start = graph.string() + " is open for writing by \"mcp server\" (pid " +
                                     std::to_string(child.pid()) + ", since ";
  EXPECT_EQ(refused.error().error.message().rfind(expected_start, 0), 0u) << refused.error().error.message();
  EXPECT_NE(refused.error().error.message().find("deleting " + graph.string() + ".lock does not release it."),
            std::string::npos);

  child.release();
  // A release leaves the owner record in place and marks it with "released=". The next lease must
  // replace that record, or a live holder would look as if it had let go.
  EXPECT_NE(read_text(writer_owner_path(graph)).find("released="), std::string::npos);
  auto taken = GraphWriterLease::acquire_labeled(graph, 0ms, std::nullopt);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(read_text(writer_owner_path(graph)).find("released="), std::string::npos);
  // `taken` is still in scope and holds the lease, so a second request from the same process is
  // refused too, with a text that says so.
  auto again = GraphWriterLease::acquire_labeled(graph, 0ms, std::nullopt);
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().error.message().find("this same process (pid "), std::string::npos);
  EXPECT_TRUE(fs::exists(writer_lock_path(graph)));
}

TEST(GraphWriterLease, HoldersAreDescribedFromWhatTheirRecordHolds) {
  struct Case {
    LeaseHolder holder;
    std::string text;
  };
  // The cases leave out parts of the record in turn. The pid stands in brackets after a label but
  // leads the text when there is none, and an empty record falls back to "another process".
  const std::vector<Case> cases = {
      {{4711, "2026-03-01T09:15:27Z", "cli"}, "\"cli\" (pid 4711, since 2026-03-01T09:15:27Z)"},
      {{4711, std::nullopt, "cli"}, "\"cli\" (pid 4711)"},
      {{std::nullopt, std::nullopt, "cli"}, "\"cli\""},
      {{4711, "2026-03-01T09:15:27Z", std::nullopt}, "pid 4711 (since 2026-03-01T09:15:27Z)"},
      {{4711, std::nullopt, std::nullopt}, "pid 4711"},
      {{}, "another process"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_holder(c.holder), c.text);
  // Control characters become one space each: the tab gives one, while DEL and U+0085 (the two
  // bytes c2 85 in UTF-8) give two together, hence the two spaces between b and z.
  EXPECT_EQ(clean_label("  a\tb\x7f\xc2\x85z  "), "a b  z");
  const std::string stamp = record_timestamp();
  // The form 2026-03-01T09:15:27Z is 20 characters long.
  EXPECT_EQ(stamp.size(), 20u);
  EXPECT_EQ(stamp.back(), 'Z');
}

TEST(GraphWriterLease, TakingALeaseSweepsOnlyDeadWritersTemporaryFiles) {
  TempDir dir;
  const fs::path graph = dir / "music.omb";
  // The child exits at once and waitpid reaps it, which leaves a pid with no process behind it.
  // Unreaped, it would remain as a zombie and its pid would still be in use.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead), self = std::to_string(::getpid());
  // The second name shows that a plus sign before either number is still read as part of the
  // number.
  const std::vector<std::string> swept = {"music.omb.tmp." + d + ".3", "music.omb.tmp.+" + d + ".+4"};
  // These names are kept for different reasons: a pid that is not a number, this live process, pid
  // 0, an empty counter, and another graph's name. The last two match the pattern and are kept for
  // their age and their owner, set up further down.
  const std::vector<std::string> kept = {"music.omb.tmp.abc.3",      "music.omb.tmp." + self + ".1",
                                         "music.omb.tmp.0.1",        "music.omb.tmp." + d + ".",
                                         "other.omb.tmp." + d + ".1", "music.omb.tmp." + d + ".5",
                                         "music.omb.tmp." + d + ".6"};
  // UTIME_OMIT leaves the access time alone; the modification time goes back 120 seconds, so that
  // age does not protect the files.
  const struct timespec two_minutes_ago[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 120, 0}};
  for (const auto& names : {swept, kept}) {
    for (const auto& name : names) {
      std::ofstream(dir / name) << "x";
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), two_minutes_ago, 0), 0);
    }
  }
  std::ofstream(dir / kept[5]) << "written just now";  // a killed writer's file, still fresh
  // On Linux, giving a file to another user takes privilege, so this test has to run as root or
  // with an equivalent capability.
  ASSERT_EQ(::chown((dir / kept[6]).c_str(), 65534, 65534), 0);  // someone else's
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / kept[6]).c_str(), two_minutes_ago, 0), 0);
  auto lease = GraphWriterLease::acquire_labeled(graph, 0ms, std::nullopt);
  ASSERT_TRUE(lease.has_value());
  for (const auto& name : swept) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST(GraphFileIdentity, ChangesWhenTheGraphIsReplacedOrTouched) {
  TempDir dir;
  const fs::path file = dir / "g.omb";
  // A path with nothing at it is a shape of its own and not an error.
  EXPECT_TRUE(std::holds_alternative<AbsentShape>(GraphFileIdentity::capture(file)->shape));
  std::ofstream(file) << "one";
  const auto first = GraphFileIdentity::capture(file).value();
  EXPECT_EQ(GraphFileIdentity::capture(file).value(), first);
  const struct timespec later[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
  const auto touched = GraphFileIdentity::capture(file).value();
  EXPECT_NE(touched, first);
  // The replacement has the same bytes and the same modification time as the touched file, so
  // neither content nor time can explain the difference found after the rename.
  std::ofstream(dir / "new") << "one";
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "new").c_str(), later, 0), 0);
  fs::rename(dir / "new", file);
  EXPECT_NE(GraphFileIdentity::capture(file).value(), touched);  // a new inode

  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  // Without a CURRENT file a directory is a bare one. With it, the pointer's text joins the
  // identity, so going from generations/1 to generations/2 is noticed although the length stays
  // the same.
  EXPECT_TRUE(std::holds_alternative<BareDirectoryShape>(GraphFileIdentity::capture(disk)->shape));
  std::ofstream(disk / "CURRENT") << "generations/1";
  const auto pointed = GraphFileIdentity::capture(disk).value();
  ASSERT_TRUE(std::holds_alternative<DirectoryShape>(pointed.shape));
  EXPECT_EQ(std::get<DirectoryShape>(pointed.shape).current, "generations/1");
  std::ofstream(disk / "CURRENT") << "generations/2";
  EXPECT_NE(GraphFileIdentity::capture(disk).value(), pointed);
  // This is one byte over the limit of 4096, and the capture fails instead of using a shortened
  // pointer.
  std::ofstream(disk / "CURRENT") << std::string(4097, 'x');
  auto oversized = GraphFileIdentity::capture(disk);
  ASSERT_FALSE(oversized.has_value());
  EXPECT_EQ(oversized.error().message(), "disk graph CURRENT pointer exceeds 4096 bytes");

  EXPECT_FALSE(same_existing_file(file, dir / "missing").value());
  EXPECT_TRUE(same_existing_file(file, file).value());
}

}  // namespace
}  // namespace ombrel::graph::io
