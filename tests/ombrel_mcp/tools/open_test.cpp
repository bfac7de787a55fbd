/*
 * Checks how open_or_create turns a path and an optional storage mode into the active graph, and
 * what it records about ownership, writer lease, file watching and load generation. A table runs
 * each case in a fresh environment: set up the state, make the call, compare the result or error,
 * then inspect the state left behind. Failing calls must leave an earlier graph in place. Further
 * tests change the file in the middle of a load, look at the reload bookkeeping after a success,
 * and classify directories by their CURRENT file.
 */
#include "ombrel_mcp/tools/open.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "ombrel/graph/io/disk/snapshot_writer.hpp"
#include "ombrel/graph/io/graph_writer_lease.hpp"
#include "ombrel/graph/io/lease_holding_child.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace fs = std::filesystem;
namespace io = ombrel::graph::io;
using ombrel::graph::storage::StorageMode;
using namespace std::chrono_literals;

// The state's clock returns this fixed time, so `built_at` and `lease_held_since` can be compared
// exactly.
const TimePoint kOpenedAt{std::chrono::seconds(1714555800)};

using testing::child_takes_lease;

// A disk graph directory from before published generations: a snapshot written straight into
// the directory, with no CURRENT pointer.
void write_flat_directory(const fs::path& dir) {
  // The seed graph gets a directory of its own, so `dir` receives just the snapshot. A failing
  // ASSERT here returns from this helper alone; the calling test carries on.
  ombrel::graph::storage::testing::TempDir scratch;
  auto seed = ombrel::graph::dir_graph::DirGraph::new_disk(scratch.path() / "seed");
  ASSERT_TRUE(seed.has_value()) << seed.error();
  fs::create_directories(dir);
  const auto written = io::disk::write_disk_snapshot(*seed, dir);
  ASSERT_TRUE(written.has_value()) << written.error();
}

// A disk graph directory with a published generation, made by creating it through a state of
// its own (released again before the test goes on).
void write_disk_directory(const fs::path& dir) {
  // The state is a temporary that ends with this statement, so whatever it held on `dir` is let go
  // before the caller opens the directory again.
  const auto made = open_or_create(GraphState::create(std::nullopt), dir, StorageMode::Disk);
  ASSERT_TRUE(made.has_value()) << made.error();
}

// Member order matters: `file` is built from `dir`, so `dir` must come first. Destruction runs in
// reverse, so the state goes away before the directory its graph may still use.
struct OpenEnv {
  ombrel::graph::storage::testing::TempDir dir;
  fs::path file = dir / "tracks.omb";
  GraphState state = GraphState::create(std::nullopt).with_clock([] { return kOpenedAt; });
  OpenEnv() { testing::write_graph_file(file); }

  // Runs `fn` on the active graph, which the test expects to be there.
  void with_active(const std::function<void(const ActiveGraph&)>& fn) const {
    // The ASSERT leaves only the inner lambda. With no active graph the test is marked as failed
    // and `fn` is not run, so callbacks may use the graph without checking.
    state.active().read([&](const std::optional<ActiveGraph>& active) {
      ASSERT_TRUE(active.has_value());
      fn(*active);
    });
  }
};

TEST(OpenOrCreate, Table) {
  struct Case {
    const char* name;
    std::function<void(OpenEnv&)> setup;  // before the call
    std::string target;                   // under the temporary directory
    std::optional<StorageMode> mode;
    // Holds three outcomes: true when a new graph was made, false when an existing one was opened,
    // and none when an error is expected.
    std::optional<bool> created;  // none: the call fails
    std::string error;            // the whole text, or its beginning when it ends in "…"
    // This and the flags after it describe the active graph once the call is over. After a failed
    // call they describe the graph that was active before it.
    bool ownership = false;
    bool lease = false;
    bool keep_lease = false;
    bool watched = false;
    std::uint64_t load_generation = 0;  // 0: no graph active afterwards
    std::function<void(OpenEnv&)> check = [](OpenEnv&) {};
  };
  // The values are positional. After the mode come created, error, ownership, lease, keep_lease,
  // watched, load_generation and the optional check.
  const Case cases[] = {
      {"an existing file on a read-only state", [](OpenEnv& e) { e.state.set_read_only(true); }, "tracks.omb",
       std::nullopt, false, "", false, false, false, true, 1,
       [](OpenEnv& e) { e.with_active([](const ActiveGraph& a) { EXPECT_EQ(a.write_state(), "clean"); }); }},
      {"an existing file on a writable state", [](OpenEnv&) {}, "tracks.omb", std::nullopt, false, "", true, false,
       false, true, 1,
       [](OpenEnv& e) {
         e.with_active([&](const ActiveGraph& a) {
           // Right after loading, the published version equals the graph's generation, so nothing
           // counts as unsaved. Ownership is set up at this point, but the lease is not yet taken.
           EXPECT_EQ(a.write_ownership->published_version, a.graph.graph->generation);
           EXPECT_EQ(a.write_ownership->identity, io::GraphFileIdentity::capture(e.file).value());
           EXPECT_TRUE(a.write_ownership->snapshot_on_write);
           EXPECT_EQ(a.lease_held_since, std::nullopt);
         });
       }},
      {"a missing path in memory", [](OpenEnv& e) { e.state.set_read_only(true); }, "new.omb", StorageMode::Memory,
       true, "", true, true, false, false, 1,
       [](OpenEnv& e) {
         // Creating takes the lease at once, even on a read-only state. Another process trying for
         // it is the proof, since a check inside this process would not show that others are kept
         // out.
         EXPECT_FALSE(child_takes_lease(e.dir / "new.omb"));
         e.with_active([](const ActiveGraph& a) {
           EXPECT_EQ(a.lease_held_since, kOpenedAt);
           // The new graph itself serves as the published snapshot, and its identity is that of an
           // absent file.
           EXPECT_EQ(a.write_ownership->snapshot, a.graph.graph);
           EXPECT_EQ(a.identity, io::GraphFileIdentity{io::AbsentShape{}});
         });
       }},
      {"a missing path on disk", [](OpenEnv&) {}, "new_dir", StorageMode::Disk, true, "", true, true, false, false, 1,
       [](OpenEnv& e) {
         EXPECT_TRUE(fs::is_regular_file(e.dir / "new_dir" / "CURRENT"));
         e.with_active([](const ActiveGraph& a) {
           EXPECT_EQ(ombrel::graph::storage::storage_mode_of(a.graph.graph->backend), StorageMode::Disk);
         });
         // Loads the directory without going through the state, which shows that creation alone
         // leaves a complete, empty graph on disk.
         const auto loaded = io::load_file_with(e.dir / "new_dir", io::LoadOptions{});
         ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
         EXPECT_EQ((*loaded)->backend.node_count(), 0u);
       }},
      {"a missing path without a mode", [](OpenEnv&) {}, "missing.omb", std::nullopt, std::nullopt,
       "ombrel graph open/create failed: graph path '<dir>/missing.omb' does not exist and no creation storage mode "
       "was provided",
       false, false, false, false, 0,
       [](OpenEnv& e) {
         EXPECT_FALSE(fs::exists(e.dir / "missing.omb.lock"));  // a refused load leaves nothing behind
         EXPECT_TRUE(child_takes_lease(e.dir / "missing.omb"));
       }},
      {"a legacy flat directory", [](OpenEnv& e) {
         write_flat_directory(e.dir / "flat");
         // A read-only state normally gets no ownership, as the first case shows. A flat directory
         // is the exception: it is opened with a lease that is kept, and it is not watched.
         e.state.set_read_only(true);
       },
       "flat", std::nullopt, false, "", true, true, true, false, 1,
       [](OpenEnv& e) { EXPECT_FALSE(child_takes_lease(e.dir / "flat")); }},
      {"mapped for a memory graph", [](OpenEnv&) {}, "tracks.omb", StorageMode::Mapped, false, "", true, false, false,
       true, 1,
       [](OpenEnv& e) {
         // The requested mode applies to the graph in memory. Opening the file as mapped keeps its
         // 3 nodes and does not count as a change.
         e.with_active([](const ActiveGraph& a) {
           EXPECT_EQ(ombrel::graph::storage::storage_mode_of(a.graph.graph->backend), StorageMode::Mapped);
           EXPECT_EQ(a.write_state(), "clean");
           EXPECT_EQ(a.graph.graph->backend.node_count(), 3u);
         });
       }},
      {"memory for a disk directory", [](OpenEnv& e) {
         // A graph is opened first so that the failing call has something to preserve. The
         // ownership, watching and generation 1 expected for this case belong to that graph.
         write_disk_directory(e.dir / "disk");
         ASSERT_TRUE(open_or_create(e.state, e.file, std::nullopt).has_value());
       },
       "disk", StorageMode::Memory, std::nullopt,
       "ombrel graph open/create failed: " + ombrel::graph::storage::disk_directory_refusal(StorageMode::Memory),
       true, false, false, true, 1,
       [](OpenEnv& e) { e.with_active([&](const ActiveGraph& a) { EXPECT_EQ(a.bound_path, e.file); }); }},
      {"the bound path again, its lease held", [](OpenEnv& e) {
         ASSERT_TRUE(open_or_create(e.state, e.file, std::nullopt).has_value());
         e.state.active().update([&](std::optional<ActiveGraph>& a) {
           a->write_ownership->lease = io::GraphWriterLease::acquire_labeled(e.file, 0ms, std::nullopt).value();
           // An hour before the fixed clock, so a lease time reset by the reopen would show up as
           // `kOpenedAt`.
           a->lease_held_since = kOpenedAt - std::chrono::hours(1);
           // Raising the generation above the published version is enough to make the graph look
           // unsaved; no node is really written. The reopen must still succeed and end up clean.
           a->graph.graph->generation += 5;  // an unsaved write
         });
         // The file now holds one node instead of 3, so the node count tells whether the reopen
         // read it again. The load generation goes from 1 to 2.
         testing::write_graph_file(e.file, "CREATE (:Track {title: 'solo'})");
       },
       "tracks.omb", std::nullopt, false, "", true, true, false, true, 2,
       [](OpenEnv& e) {
         EXPECT_FALSE(child_takes_lease(e.file));
         e.with_active([&](const ActiveGraph& a) {
           EXPECT_EQ(a.graph.graph->backend.node_count(), 1u);
           EXPECT_EQ(a.lease_held_since, kOpenedAt - std::chrono::hours(1));
           EXPECT_EQ(a.write_ownership->identity, io::GraphFileIdentity::capture(e.file).value());
           EXPECT_EQ(a.write_ownership->published_version, a.graph.graph->generation);
           EXPECT_GE(a.write_ownership->highest_version, a.write_ownership->published_version);
           EXPECT_EQ(a.write_state(), "clean");
         });
       }},
      {"a path whose lease another process holds", [](OpenEnv& e) { e.state.set_open_lease_wait(100ms); },
       "held.omb", StorageMode::Memory, std::nullopt, "ombrel writer lease failed: <dir>/held.omb is open for writing "
       "by \"importer\"…",
       false, false, false, false, 0},
  };
  // Setup runs before the call and may itself open graphs, so the expected generation counts those
  // loads too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenEnv env;
    const std::string dir = env.dir.path().string();
    c.setup(env);
    std::optional<io::testing::LeaseHoldingChild> holder;
    // The child must hold the lease before the call starts. The wait of 100 ms set by that case
    // keeps the test from blocking for long on a lease that will not be released.
    if (c.target == "held.omb") holder.emplace(env.dir / c.target, "importer");
    const auto opened = open_or_create(env.state, env.dir / c.target, c.mode);
    holder.reset();
    if (c.created) {
      ASSERT_TRUE(opened.has_value()) << opened.error();
      EXPECT_EQ(*opened, *c.created);
    } else {
      ASSERT_FALSE(opened.has_value());
      std::string expected = c.error;
      // Error texts carry the temporary directory, which differs from run to run. The 5 is the
      // length of `<dir>`: `<dir>/held.omb` becomes the real path.
      if (const auto at = expected.find("<dir>"); at != std::string::npos) expected.replace(at, 5, dir);
      if (expected.ends_with("…")) {
        // Cuts the mark by its size in bytes, as the ellipsis takes more than one byte in UTF-8.
        // What remains is compared as a prefix.
        expected.resize(expected.size() - std::string_view("…").size());
        EXPECT_TRUE(opened.error().starts_with(expected)) << opened.error();
      } else {
        EXPECT_EQ(opened.error(), expected);
      }
    }
    // Returns 0 when no graph is active, which matches a `load_generation` of 0 in the table; the
    // flags are then not compared.
    const auto generation = env.state.active().read([&](const std::optional<ActiveGraph>& a) -> std::uint64_t {
      if (!a) return 0;
      EXPECT_EQ(a->write_ownership.has_value(), c.ownership);
      // The ownership test comes first because the lease can be read only when ownership exists.
      // Without ownership the result is false.
      EXPECT_EQ(a->write_ownership && a->write_ownership->lease.has_value(), c.lease);
      EXPECT_EQ(a->write_ownership && a->write_ownership->keep_lease, c.keep_lease);
      EXPECT_EQ(a->freshness_path.has_value(), c.watched);
      EXPECT_EQ(a->built_at, kOpenedAt);
      return a->load_generation;
    });
    EXPECT_EQ(generation, c.load_generation);
    c.check(env);
  }
}

TEST(OpenOrCreate, ChangedWhileLoading) {
  OpenEnv env;
  ASSERT_TRUE(open_or_create(env.state, env.file, std::nullopt).has_value());
  // The lambda is called on the spot, so the hook is removed before the checks below, whichever
  // way the open ends.
  const auto reopened = [&] {
    // Rewrites the file while it is being loaded, so what was read no longer matches what is on
    // disk and the open has to fail.
    const ScopedPathSeam hook(open_load_seam(), [](const fs::path& path) {
      testing::write_graph_file(path, "CREATE (:Track {title: 'other'})");
    });
    return open_or_create(env.state, env.file, std::nullopt);
  }();
  ASSERT_FALSE(reopened.has_value());
  EXPECT_EQ(reopened.error(), "ombrel graph open/create failed: graph path " + env.file.string() +
                                  " changed while it was loading");
  env.with_active([](const ActiveGraph& a) {
    // The first graph is still served: its generation has not moved, and it has 3 nodes, not the
    // single one the hook wrote.
    EXPECT_EQ(a.load_generation, 1u);
    EXPECT_EQ(a.graph.graph->backend.node_count(), 3u);
  });
}

TEST(OpenOrCreate, ASuccessfulOpenClearsTheReloadBookkeeping) {
  OpenEnv env;
  // Fills in all four fields first, since they would prove nothing if they were empty before the
  // open.
  env.state.reload_status().update([](GraphReloadStatus& s) {
    s.last_error = "earlier failure";
    s.failed_at = kOpenedAt;
    s.diverged_at = kOpenedAt;
    s.failed_identity = io::GraphFileIdentity{io::AbsentShape{}};
  });
  ASSERT_TRUE(open_or_create(env.state, env.file, std::nullopt).has_value());
  const GraphReloadStatus status = env.state.reload_status().get();
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(status.failed_identity, std::nullopt);
  EXPECT_EQ(status.failed_at, std::nullopt);
  EXPECT_EQ(status.diverged_at, std::nullopt);
}

TEST(IsLegacyFlatDir, OnlyADirectoryWithoutACurrentFile) {
  ombrel::graph::storage::testing::TempDir dir;
  testing::write_graph_file(dir / "g.omb");
  fs::create_directories(dir / "flat");
  fs::create_directories(dir / "published" / "generations");
  // The generation named here is never created, so the answer rests on the CURRENT file and not on
  // what it points to.
  std::ofstream(dir / "published" / "CURRENT") << "generations/gen_1\n";
  EXPECT_TRUE(is_legacy_flat_dir(dir / "flat"));
  EXPECT_FALSE(is_legacy_flat_dir(dir / "published"));
  // A regular file and a missing path also have no CURRENT below them, yet both must give false:
  // the path has to be a directory.
  EXPECT_FALSE(is_legacy_flat_dir(dir / "g.omb"));
  EXPECT_FALSE(is_legacy_flat_dir(dir / "missing"));
}

}  // namespace
}  // namespace ombrel_mcp::tools
