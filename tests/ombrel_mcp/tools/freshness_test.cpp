/*
 * Checks how ensure_graph_fresh decides whether a served graph file must be loaded again. The
 * Served fixture opens a real file under a clock that the test moves, and the tests then change
 * the file, the clock or the state and call the check again. Results are read back through the
 * load generation, the schema, the reload status and the captured log. Two tests hook the path
 * seams to count loads and identity captures, and one of them holds a loader still while a second
 * thread arrives. The last two tests exercise reload_is_due and capture_served_identity directly.
 */
#include "ombrel_mcp/tools/freshness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <thread>

#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"
#include "vireo/log/testing/scoped_capture.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
namespace io = ombrel::graph::io;
using std::chrono::seconds;
using vireo::log::Level;

// The log messages are written out in full here, so a change of wording makes the counts and
// lookups below fail.
constexpr std::string_view kRereading = "re-reading the served graph (the file on disk changed)";
constexpr std::string_view kRereadFailed = "re-reading the served graph failed; still serving the previously loaded graph";
constexpr std::string_view kDiverged =
    "the served graph file changed on disk while this server has unsaved changes; not re-reading (save_graph_as keeps "
    "them, reload_graph(discard_unsaved=true) drops them)";

// Replaces `path` by `bytes`, as a writer does: a new file renamed over it.
void replace_with(const fs::path& path, const std::string& bytes) {
  // The new bytes are written beside the target, so the rename stays on one filesystem and swaps
  // the file in a single step.
  const fs::path next = path.string() + ".next";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename publishes it.
  std::ofstream(next, std::ios::binary) << bytes;
  fs::rename(next, path);
}

// A served graph file in a temporary directory, a state reading a clock the test moves, and the
// log captured.
struct Served {
  // Member order matters: the capture starts before the constructor opens the graph, and the clock
  // exists before the state whose initializer copies it.
  vireo::log::testing::ScopedCapture log;
  ombrel::graph::storage::testing::TempDir dir;
  fs::path file = dir / "tracks.omb";
  std::shared_ptr<TimePoint> clock = std::make_shared<TimePoint>(seconds(1714555800));
  GraphState state;

  // The lambda holds its own copy of the shared pointer, so the state sees later writes to *clock
  // and the time value outlives any one holder.
  explicit Served(bool read_only = true)
      : state(GraphState::create(std::nullopt).with_clock([clock = clock] { return *clock; })) {
    state.set_read_only(read_only);
    testing::write_graph_file(file);
    // A constructor cannot use ASSERT_ macros, because they return a value-less return from the
    // function; a failed open is therefore only recorded.
    EXPECT_TRUE(open_or_create(state, file, std::nullopt).has_value());
  }
  // Gives 0 when no graph is active; the first successful open gives 1, so the tests can tell a
  // reload from a kept graph.
  std::uint64_t load_generation() const {
    return state.active().read([](const std::optional<ActiveGraph>& a) { return a ? a->load_generation : 0; });
  }
  std::size_t count(Level level, std::string_view message) const { return log.count(level, message); }
};

// Walks one state through an untouched file, a touched one, a broken one, a repaired one and a
// removed one. Each stage builds on the counts left by the stage before, so the order cannot be
// changed freely.
TEST(Freshness, ServedFile) {
  Served served;
  ensure_graph_fresh(served.state);
  EXPECT_EQ(served.load_generation(), 1u);
  EXPECT_EQ(served.count(Level::kInfo, kRereading), 0u);

  // The same bytes with a new modification time.
  fs::last_write_time(served.file, fs::last_write_time(served.file) + seconds(1));
  // A new modification time alone changes the identity, so equal bytes are still loaded again and
  // the generation goes from 1 to 2.
  ensure_graph_fresh(served.state);
  EXPECT_EQ(served.load_generation(), 2u);
  ASSERT_EQ(served.count(Level::kInfo, kRereading), 1u);
  const auto events = served.log.events();
  const auto rereading = std::ranges::find(events, kRereading, &vireo::log::Event::message);
  ASSERT_EQ(rereading->fields.size(), 1u);
  EXPECT_EQ(rereading->fields[0].name, "path");
  EXPECT_EQ(rereading->fields[0].text, served.file.string());

  const std::string whole = file_bytes(served.file);
  // Half a graph file cannot be loaded, and the rename gives it a new identity, so one attempt is
  // made and fails.
  replace_with(served.file, whole.substr(0, whole.size() / 2));
  // The clock stands still during the call, so this is also the time recorded for the failure.
  const TimePoint failed_at = *served.clock;
  ensure_graph_fresh(served.state);
  ASSERT_EQ(served.count(Level::kWarn, kRereadFailed), 1u);
  const auto warned = served.log.events();
  const auto failure = std::ranges::find(warned, kRereadFailed, &vireo::log::Event::message);
  ASSERT_EQ(failure->fields.size(), 1u);
  EXPECT_EQ(failure->fields[0].name, "error");
  EXPECT_TRUE(failure->fields[0].text.starts_with("ombrel graph open/create failed: ")) << failure->fields[0].text;
  // Three nodes and two edges are the original track chain: a failed load leaves the earlier graph
  // in place.
  EXPECT_EQ(served.state.schema(), (SchemaCounts{3, 2}));
  EXPECT_EQ(served.state.reload_status().get().last_error, failure->fields[0].text);
  *served.clock += seconds(60);
  // Sixty seconds is well past the retry delay, but the identity is the one that failed. The count
  // of 2 is the touched file plus the single broken attempt.
  ensure_graph_fresh(served.state);
  EXPECT_EQ(served.count(Level::kInfo, kRereading), 2u);  // the broken file is not tried again

  testing::write_graph_file(served.file, "CREATE (:Track {title: 'solo'})");
  *served.clock = failed_at + std::chrono::milliseconds(4999);
  // At 4999 ms after the failure even a good new file has to wait, so generation 2 stays.
  ensure_graph_fresh(served.state);
  EXPECT_EQ(served.load_generation(), 2u);
  *served.clock = failed_at + seconds(5);
  // Exactly 5 s is enough, so the bound is inclusive. The load that succeeds also clears the
  // recorded error.
  ensure_graph_fresh(served.state);
  EXPECT_EQ(served.load_generation(), 3u);
  EXPECT_EQ(served.state.schema(), (SchemaCounts{1, 0}));
  EXPECT_EQ(served.state.reload_status().get().last_error, std::nullopt);

  // Absence is an identity of its own and counts as a change. The earlier failure was cleared, so
  // the attempt happens without moving the clock; it is the fourth after touched, broken and
  // repaired.
  fs::remove(served.file);
  ensure_graph_fresh(served.state);
  EXPECT_EQ(served.count(Level::kInfo, kRereading), 4u);
  EXPECT_EQ(served.count(Level::kWarn, kRereadFailed), 2u);
  EXPECT_EQ(served.state.reload_status().get().failed_identity, io::GraphFileIdentity{io::AbsentShape{}});
  // The steps add up to 90 s, yet the path is still absent, which is the identity that failed, so
  // no further attempt is logged.
  for (int call = 0; call < 3; ++call) {
    *served.clock += seconds(30);
    ensure_graph_fresh(served.state);
  }
  EXPECT_EQ(served.count(Level::kInfo, kRereading), 4u);
  EXPECT_EQ(served.state.schema(), (SchemaCounts{1, 0}));
}

// Unsaved changes take priority over a changed file: the graph in memory is kept and the
// divergence is reported once, until the loaded file is back.
TEST(Freshness, Dirty) {
  Served served(/*read_only=*/false);
  // Moving the graph's own generation past its value at load is what makes the state count as
  // changed; load_generation is a separate counter.
  served.state.active().update([](std::optional<ActiveGraph>& a) { a->graph.graph->generation += 1; });
  const fs::path kept = served.dir / "kept.omb";
  // A rename keeps the inode and modification time, which a copy would not, so the same identity
  // can be put back later.
  fs::rename(served.file, kept);
  testing::write_graph_file(served.file, "CREATE (:Track {title: 'solo'})");
  const TimePoint first = *served.clock;
  // The calls run at 0, 10 and 20 s after the first. One warning in total, carrying the first
  // time, shows that later calls do not restart the divergence.
  for (int call = 0; call < 3; ++call) {
    ensure_graph_fresh(served.state);
    *served.clock += seconds(10);
  }
  EXPECT_EQ(served.load_generation(), 1u);
  EXPECT_EQ(served.count(Level::kInfo, kRereading), 0u);
  ASSERT_EQ(served.count(Level::kWarn, kDiverged), 1u);
  const auto events = served.log.events();
  const auto diverged = std::ranges::find(events, kDiverged, &vireo::log::Event::message);
  ASSERT_EQ(diverged->fields.size(), 1u);
  EXPECT_EQ(diverged->fields[0].name, "since");
  EXPECT_EQ(diverged->fields[0].text, iso8601(first));
  EXPECT_EQ(served.state.reload_status().get().diverged_at, first);

  fs::rename(kept, served.file);  // the file as it was loaded, same identity
  // The identity matches the loaded one again, so the divergence is cleared without a load and the
  // generation stays 1.
  ensure_graph_fresh(served.state);
  EXPECT_EQ(served.state.reload_status().get().diverged_at, std::nullopt);
  EXPECT_EQ(served.load_generation(), 1u);
}

// Two callers that find the same changed file must share one load, and the second must not return
// while the old graph is still active.
TEST(Freshness, SingleFlight) {
  Served served;
  fs::last_write_time(served.file, fs::last_write_time(served.file) + seconds(1));
  std::atomic<int> reads = 0;
  std::latch second_started(1);
  // The hook runs on the loading thread, so blocking in it keeps the load in progress until the
  // second thread has started.
  const ScopedPathSeam seam(open_load_seam(), [&](const fs::path&) {
    if (reads.fetch_add(1) == 0) second_started.wait();  // the first reader waits for the second caller
  });
  std::thread first([&] { ensure_graph_fresh(served.state); });
  std::uint64_t seen_by_second = 0;
  std::thread second([&] {
    // The count goes down before the call, since the second caller may block behind the first,
    // which is itself waiting for this latch.
    second_started.count_down();
    ensure_graph_fresh(served.state);
    seen_by_second = served.load_generation();
  });
  first.join();
  second.join();
  EXPECT_EQ(reads.load(), 1);
  // The plain variable can be read here because join orders the second thread's write before it.
  EXPECT_EQ(seen_by_second, 2u);
  EXPECT_EQ(served.count(Level::kInfo, kRereading), 1u);
}

TEST(Freshness, WorkspaceKind) {
  ombrel::graph::storage::testing::TempDir dir;
  testing::write_graph_file(dir / "tracks.omb");
  const GraphState state = GraphState::create(WorkspaceKind::kWorkspace);
  ASSERT_TRUE(open_or_create(state, dir / "tracks.omb", std::nullopt).has_value());
  // The path is filled in by hand, so that a skipped check below can only come from the workspace
  // kind and not from a missing path.
  state.active().update([&](std::optional<ActiveGraph>& a) {
    EXPECT_EQ(a->freshness_path, std::nullopt);  // a workspace graph is never re-read
    a->freshness_path = dir / "tracks.omb";
  });
  fs::last_write_time(dir / "tracks.omb", fs::last_write_time(dir / "tracks.omb") + seconds(1));
  // Counting identity captures shows that the file is not even looked at, which an unchanged
  // generation alone would not prove.
  std::atomic<int> captures = 0;
  const ScopedPathSeam seam(served_identity_seam(), [&](const fs::path&) { ++captures; });

  std::atomic<bool> done = false;
  std::thread caller;
  {
    // The guard lives only to the end of this block, while the thread is declared outside it.
    // Joining inside the block would wait forever on a caller that waits for the gate.
    const WorkspaceRebuildGuard held = state.rebuild_gate().enter();
    caller = std::thread([&] {
      ensure_graph_fresh(state);
      done = true;
    });
    EXPECT_FALSE(done.load());  // it waits at the gate
  }
  caller.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(captures.load(), 0);
  EXPECT_FALSE(state.rebuild_gate().busy);
  EXPECT_EQ(state.active().read([](const std::optional<ActiveGraph>& a) { return a->load_generation; }), 1u);
}

// The rule has two parts: the identity that failed is never due again, and another identity is due
// once 5 s have passed since the failure.
TEST(Freshness, ReloadIsDueTable) {
  const auto clock = std::make_shared<TimePoint>(seconds(1714555800));
  const GraphState state = GraphState::create(std::nullopt).with_clock([clock] { return *clock; });
  const io::GraphFileIdentity failed{io::AbsentShape{}};
  const io::GraphFileIdentity other{io::BareDirectoryShape{1, 2}};
  EXPECT_TRUE(reload_is_due(state, other));  // nothing recorded
  // The failure is recorded while the clock still shows its start value, which failed_at reads
  // below as the base for the offsets.
  record_graph_reload_failure(state, "ombrel graph open/create failed: broken", failed);
  struct Case {
    const char* name;
    std::chrono::milliseconds since_failure;
    const io::GraphFileIdentity& observed;
    bool due;
  };
  // The last row puts the clock 2 s before the failure; a negative interval must not count as time
  // that has passed.
  const Case cases[] = {
      {"the identity that failed, much later", std::chrono::hours(1), failed, false},
      {"another identity after 4.9 s", std::chrono::milliseconds(4900), other, false},
      {"another identity after 5.0 s", std::chrono::milliseconds(5000), other, true},
      {"a failure time ahead of the clock", std::chrono::milliseconds(-2000), other, false},
  };
  const TimePoint failed_at = *clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *clock = failed_at + c.since_failure;
    EXPECT_EQ(reload_is_due(state, c.observed), c.due);
  }
}

// An identity that cannot be determined gives nullopt, unlike a missing path, which has an
// identity of its own.
TEST(Freshness, AnUnreadablePathIsNoCheckAndLoggedAtDebug) {
  const vireo::log::testing::ScopedCapture log;
  ombrel::graph::storage::testing::TempDir dir;
  fs::create_directories(dir / "g");
  // The CURRENT file makes the directory read as a disk graph, and 5000 bytes exceed the 4096
  // limit named in the error below.
  std::ofstream(dir / "g" / "CURRENT") << std::string(5000, 'x');  // past what a pointer may hold
  EXPECT_EQ(capture_served_identity(dir / "g"), std::nullopt);
  const auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::kDebug);
  EXPECT_EQ(events[0].message, "cannot stat the served graph file; serving the loaded snapshot");
  ASSERT_EQ(events[0].fields.size(), 2u);
  EXPECT_EQ(events[0].fields[0].name, "path");
  EXPECT_EQ(events[0].fields[0].text, (dir / "g").string());
  EXPECT_EQ(events[0].fields[1].name, "error");
  EXPECT_EQ(events[0].fields[1].text, "disk graph CURRENT pointer exceeds 4096 bytes");
}

}  // namespace
}  // namespace ombrel_mcp::tools
