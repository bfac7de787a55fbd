/*
 * Exercises the statements that turn change capture on and off: what they return, in which order
 * they refuse parameters, storage and write scopes, and what a failed statement leaves behind.
 * In-process tests start from a new eight-Item graph and look at `cdc_log` and
 * `backend.is_recording()`, the two halves of the switch. The CdcSwitchChild tests are bodies for
 * child processes: a CdcSwitch test starts the binary again with a filter and environment
 * variables, and in an ordinary run they skip themselves. Exact epoch numbers can be expected
 * there because nothing earlier in such a process has enabled capture. The save child has to run
 * before the load child, which reads its file.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "common/support/child_process.hpp"
#include "cdc_session.hpp"
#include "ombrel/graph/cdc/cdc_cursor.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::Value;
using testing::cdc_commit;
using testing::cdc_delete_items;
using testing::cdc_execution_error;
using testing::cdc_items_graph;
using testing::cdc_cell;
using testing::cdc_outcome;

// Both variables are set in the child between fork and exec and read back by the child test with
// getenv. The mode also names the child's output file.
constexpr const char* kSwitchChildMode = "OMBREL_CDC_SWITCH_CHILD";
constexpr const char* kSwitchChildFile = "OMBREL_CDC_SWITCH_FILE";

// Runs this binary's test `test` alone in a new process, so that it sees the process-wide epoch
// counter as a fresh process has it, with `mode` in the child's environment and `file` as the
// graph file it shares with its sibling. Gives the child's output when it failed, else "".
std::string run_switch_child(const std::string& test, const std::string& mode, const std::filesystem::path& file) {
  // The output lies beside the shared graph file and is named by mode, so the save and load
  // children in one directory write save.out and load.out and do not overwrite each other.
  const std::filesystem::path output = file.parent_path() / (mode + ".out");
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  // This branch runs in the child's copy of the test process and must not return into the test.
  // Its failure paths end in _Exit, which runs no atexit handlers or static destructors of that
  // copy.
  if (child == 0) {
    // gtest reports failures on stdout, so redirecting it before exec puts the child's report into
    // the file that the parent reads back.
    if (std::freopen(output.c_str(), "w", stdout) == nullptr) std::_Exit(2);
    setenv(kSwitchChildMode, mode.c_str(), 1);
    setenv(kSwitchChildFile, file.c_str(), 1);
    // The filter is a full test name without a wildcard, so no other test in the child can advance
    // the epoch counter first.
    const std::string filter = "--gtest_filter=" + test;
    // /proc/self/exe is the running test binary whatever the working directory is, which ties
    // these tests to Linux. execl returns only when it fails, so the exit code 2 below it means
    // that the child never started the test.
    execl("/proc/self/exe", "ombrel_tests", filter.c_str(), nullptr);
    std::_Exit(2);
  }
  const std::optional<int> waited = common::testing::wait_for_child(child, "the switching child process");
  if (!waited) return "the child process did not end";
  const int status = *waited;
  // A child ended by a signal fails WIFEXITED and is reported like one with a nonzero code. A
  // skipped test also exits with 0, so the mode given here must be the exact word that the child
  // test checks for.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  std::stringstream text;
  text << std::ifstream(output).rdbuf();
  return "child " + mode + " failed:\n" + text.str();
}

// False when the variable is unset, which is what makes the child bodies skip in an ordinary run.
// The null check has to come first, because a string_view must not be built from a null pointer.
bool is_switch_child(const char* mode) {
  const char* given = std::getenv(kSwitchChildMode);
  return given != nullptr && std::string_view(given) == mode;
}

TEST(CdcSwitchChild, EnableInAFreshProcess) {
  if (!is_switch_child("enable")) GTEST_SKIP() << "run by CdcSwitch.TheFirstLogOfAProcessHasEpochOne";
  auto stored = cdc_items_graph();
  const auto enabled = cdc_commit(stored.graph(), "CALL db.cdc.enable()");
  ASSERT_TRUE(enabled.has_value()) << enabled.error().message();
  EXPECT_EQ(enabled->result.columns,
            (std::vector<std::string>{"enabled", "epoch", "capacity", "enrichment", "cursor"}));
  // The cursor text holds the epoch and the last change number, each padded to sixteen digits.
  // Epoch 1 with nothing captured yet gives ...0001 and ...0000.
  EXPECT_EQ(enabled->result.rows,
            (std::vector<std::vector<Value>>{{Value::boolean(true), Value::int64(1), Value::int64(65536),
                                              Value::string("off"),
                                              Value::string("cdc:0000000000000001:0000000000000000")}}));
}

TEST(CdcSwitchChild, SaveWhileCapturing) {
  if (!is_switch_child("save")) GTEST_SKIP() << "run by CdcSwitch.ALoadedGraphStartsAnEpochAboveItsHandOff";
  auto stored = cdc_items_graph();
  ASSERT_EQ(cdc_cell(cdc_commit(stored.graph(), "CALL db.cdc.enable() YIELD epoch"), "epoch"),
            Value::int64(1));
  // Items 3 to 5 have no relationships, so three single deletions make three events. The load
  // child expects exactly that number in its hand-off.
  cdc_delete_items(stored.graph(), 3, 5);
  // The saver takes a shared pointer, so the graph is moved out of the fixture, which is not used
  // afterwards.
  auto graph = std::make_shared<dir_graph::DirGraph>(std::move(stored.graph()));
  const auto saved = io::save_graph_with(graph, std::getenv(kSwitchChildFile));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
}

TEST(CdcSwitchChild, LoadAndEnable) {
  if (!is_switch_child("load")) GTEST_SKIP() << "run by CdcSwitch.ALoadedGraphStartsAnEpochAboveItsHandOff";
  auto loaded = io::load_file_with(std::getenv(kSwitchChildFile), {});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  dir_graph::DirGraph& graph = **loaded;
  // Read from the file: epoch 1 ended at change 3. The new epoch and the counts in the message
  // below both rest on this pair, hence ASSERT.
  ASSERT_EQ(graph.cdc_handoff, (cdc::CdcHandoff{1, 3}));
  // This process has its own counter, which would start at 1. The hand-off lifts it to 2, so a
  // cursor from the saved log cannot pass for one from the new log.
  EXPECT_EQ(cdc_cell(cdc_commit(graph, "CALL db.cdc.enable() YIELD epoch"), "epoch"), Value::int64(2));
  // The cursor stands at change 1 of an epoch that ended at change 3, so the error must report 3 -
  // 1 = 2 undelivered changes.
  const auto old = execute_read(graph, "CALL db.cdc.query({from: 'cdc:0000000000000001:0000000000000001'})", {});
  EXPECT_EQ(cdc_outcome(old),
            cdc_execution_error("db.cdc.query: this cursor belongs to change-stream epoch 1, and this graph is serving "
                            "epoch 2. The log is in-process runtime state, so a new epoch means a different log: "
                            "capture was restarted, the graph was loaded from a file, or this is an independent copy. "
                            "That epoch ended at change 3, recorded when this graph was last saved. You had consumed "
                            "up to change 1, so 2 changes published before the save were never delivered — and are "
                            "not recoverable, because the log is not persisted. Resync with db.cdc.earliest() to read "
                            "what this log holds, or db.cdc.current() to take only what happens next."));
}

TEST(CdcSwitch, TheFirstLogOfAProcessHasEpochOne) {
  storage::testing::TempDir dir;
  // The enable child does not open the file. The path serves to give the directory for its output.
  EXPECT_EQ(run_switch_child("CdcSwitchChild.EnableInAFreshProcess", "enable", dir / "unused.omb"), "");
}

TEST(CdcSwitch, ALoadedGraphStartsAnEpochAboveItsHandOff) {
  storage::testing::TempDir dir;
  const auto file = dir / "captured.omb";
  // The load child needs the file written here, hence ASSERT. As the two run in separate
  // processes, the file is the only thing that can carry the epoch across.
  ASSERT_EQ(run_switch_child("CdcSwitchChild.SaveWhileCapturing", "save", file), "");
  EXPECT_EQ(run_switch_child("CdcSwitchChild.LoadAndEnable", "load", file), "");
}

TEST(CdcSwitch, EnableChecksItsParametersInOrder) {
  const std::string positive = "db.cdc.enable: 'capacity' must be a positive integer number of events, got ";
  struct Case {
    std::string text;
    std::string outcome;  // "ok" or the error
  };
  // Cases with two mistakes fix the order of the checks: a bad enrichment is reported before
  // capacity 0, and so is the unknown name 'foo'. 10000001 is one above the accepted maximum.
  const Case cases[] = {
      {"CALL db.cdc.enable({enrichment: 'FULL'}) YIELD enrichment RETURN enrichment", "ok"},
      {"CALL db.cdc.enable({enrichment: 'diff', capacity: 0})",
       cdc_execution_error("db.cdc.enable: 'enrichment' does not accept 'diff'. Neo4j's third txLogEnrichment value "
                       "narrows the recorded before-image to the properties that changed, which saves ring bytes but "
                       "not capture work — the diff is computed *from* the full before-image, so the read this mode "
                       "exists to avoid still happens. Ombrel offers the two modes whose cost differs: 'off' "
                       "(after-image only) and 'full' (before and after). A consumer that wants a diff can compute "
                       "one from a 'full' event, where both sides are present.")},
      {"CALL db.cdc.enable({enrichment: 'some'})",
       cdc_execution_error("db.cdc.enable: 'some' is not a change-capture enrichment mode. Accepted: 'off' (after-image "
                       "only, the default), 'full' (before and after images).")},
      {"CALL db.cdc.enable({capacity: 0})", cdc_execution_error(positive + "Int64(0).")},
      {"CALL db.cdc.enable({capacity: 2.5})", cdc_execution_error(positive + "Float64(2.5).")},
      {"CALL db.cdc.enable({capacity: 10000001})",
       cdc_execution_error("Invalid argument: change-data-capture capacity 10000001 exceeds the maximum of 10000000 "
                       "events. The log is held in memory, so its bound is a memory bound; keep a retention window a "
                       "consumer can actually catch up across, not an unbounded one.")},
      {"CALL db.cdc.enable({foo: 1, capacity: 0})",
       cdc_execution_error("db.cdc.enable: unknown parameter 'foo'. Accepted: capacity, enrichment.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto stored = cdc_items_graph();
    const auto outcome = cdc_commit(stored.graph(), c.text);
    EXPECT_EQ(cdc_outcome(outcome), c.outcome);
    if (c.outcome == "ok") {
      // The statement says 'FULL' and the result says 'full', so the mode is reported in its own
      // spelling and not as it was typed.
      EXPECT_EQ(cdc_cell(outcome, "enrichment"), Value::string("full"));
      continue;
    }
    // A refusal must leave neither half of the switch behind: no log, and storage that does not
    // record.
    EXPECT_EQ(stored.graph().cdc_log, nullptr);
    EXPECT_FALSE(stored.graph().backend.is_recording());
  }
}

TEST(CdcSwitch, ADiskGraphIsRefusedEvenWithValidParameters) {
  // Capacity and enrichment are both acceptable here, so the refusal can come only from the
  // storage kind.
  auto stored = cdc_items_graph(testing::StoredAs::Disk);
  EXPECT_EQ(cdc_outcome(cdc_commit(stored.graph(), "CALL db.cdc.enable({capacity: 10, enrichment: 'off'})")),
            cdc_execution_error("Invalid argument: change data capture is not supported for storage='disk'. A disk "
                            "graph commits by publishing an immutable generation, so its change boundary is that "
                            "publish rather than the per-mutation write capture this stream is derived from — "
                            "enabling here would report a stream that silently missed writes. Use an in-memory or "
                            "mapped graph for change data capture."));
  EXPECT_EQ(stored.graph().cdc_log, nullptr);
}

TEST(CdcSwitch, AWriteScopeRefusesBothSwitchesBeforeTheirOtherChecks) {
  auto stored = cdc_items_graph();
  dir_graph::DirGraph& graph = stored.graph();
  // Given as Item, Box but expected as "Box, Item" in the message, which lists the scope in sorted
  // order.
  const TypeScope scope = {"Item", "Box"};
  ExecuteOptions scoped;
  scoped.write_scope = &scope;
  const auto refusal = [](std::string_view procedure) {
    return cdc_execution_error("write scope violation: " + std::string(procedure) +
                           " reaches beyond the node types a write scope can allow, so it is refused while one is "
                           "set (allowed write set: Box, Item)");
  };
  // 'foo' would be refused as an unknown parameter, so getting the scope error shows that the
  // scope is checked first.
  EXPECT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.enable({foo: 1})", scoped)),
            refusal("db.cdc.enable"));
  EXPECT_EQ(graph.cdc_log, nullptr);
  // Enabled without the scope, so that the scoped disable has a running log which it must leave
  // alone.
  ASSERT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.enable()")), "ok");
  EXPECT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.disable()", scoped)), refusal("db.cdc.disable"));
  EXPECT_NE(graph.cdc_log, nullptr);
  EXPECT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.enable({capacity: 5})", scoped)),
            refusal("db.cdc.enable"));
  // 65536 is the default capacity from the unscoped enable; the refused request for 5 must not
  // have resized the log.
  EXPECT_EQ(graph.cdc_log->status().capacity, 65536u);
}

TEST(CdcSwitch, ReconfiguringKeepsTheEpochAndTheNewestEventsAndDisablingIsIdempotent) {
  auto stored = cdc_items_graph();
  dir_graph::DirGraph& graph = stored.graph();
  // Read from the result rather than assumed to be 1, because other tests in this process may have
  // enabled capture before.
  const Value epoch = cdc_cell(cdc_commit(graph, "CALL db.cdc.enable() YIELD epoch"), "epoch");
  cdc_delete_items(graph, 3, 7);
  // Enabling again reconfigures the running log. Deleting Items 3 to 7 gave events 1 to 5; a
  // capacity of 2 keeps 4 and 5, and the cursor stays at 5.
  const auto again = cdc_commit(graph, "CALL db.cdc.enable({capacity: 2}) YIELD epoch, capacity, cursor");
  EXPECT_EQ(cdc_cell(again, "epoch"), epoch);
  EXPECT_EQ(cdc_cell(again, "capacity"), Value::int64(2));
  EXPECT_EQ(cdc_cell(again, "cursor"),
            Value::string(cdc::encode_cursor(static_cast<std::uint64_t>(epoch.as_int64()), 5)));
  EXPECT_EQ(testing::cdc_int_column(execute_read(graph, "CALL db.cdc.query() YIELD seq RETURN seq", {}), "seq"),
            (std::vector<std::int64_t>{4, 5}));

  // The first pass turns off a running capture and the second finds it already off. Both succeed,
  // and wasEnabled alone tells them apart.
  for (const bool was_enabled : {true, false}) {
    SCOPED_TRACE(was_enabled);
    const auto disabled = cdc_commit(graph, "CALL db.cdc.disable() YIELD wasEnabled, enabled AS now");
    ASSERT_TRUE(disabled.has_value()) << disabled.error().message();
    EXPECT_EQ(disabled->result.columns, (std::vector<std::string>{"wasEnabled", "now"}));
    EXPECT_EQ(disabled->result.rows,
              (std::vector<std::vector<Value>>{{Value::boolean(was_enabled), Value::boolean(false)}}));
    EXPECT_EQ(graph.cdc_log, nullptr);
    EXPECT_FALSE(graph.backend.is_recording());
  }
}

// A switch inside a statement that fails goes back with the rest of the statement: capture
// stays on, with its before-images, after a failed disable, and stays off after a failed enable.
TEST(CdcSwitch, AFailedStatementLeavesCaptureAsItWas) {
  auto stored = cdc_items_graph();
  dir_graph::DirGraph& graph = stored.graph();
  ASSERT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.enable({enrichment: 'full'})")), "ok");
  // The RETURN follows the CALL, so its 1 / 0 fails the statement at a point past the switch.
  EXPECT_FALSE(cdc_commit(graph, "CALL db.cdc.disable() YIELD enabled RETURN 1 / 0 AS x").has_value());
  ASSERT_NE(graph.cdc_log, nullptr);
  // ASSERT, because std::get on the next line throws when the storage is not a RecordingGraph.
  ASSERT_TRUE(graph.backend.is_recording());
  EXPECT_TRUE(std::get<storage::recording::RecordingGraph>(graph.backend.storage()).before_images);
  // The deletion shows that the restored log still takes events. It gets number 1, so the failed
  // disable used up no number.
  cdc_delete_items(graph, 3, 3);
  EXPECT_EQ(testing::cdc_int_column(execute_read(graph, "CALL db.cdc.query() YIELD seq RETURN seq", {}), "seq"),
            (std::vector<std::int64_t>{1}));

  ASSERT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.disable()")), "ok");
  EXPECT_FALSE(cdc_commit(graph, "CALL db.cdc.enable() YIELD enabled RETURN 1 / 0 AS x").has_value());
  EXPECT_EQ(graph.cdc_log, nullptr);
  EXPECT_FALSE(graph.backend.is_recording());
}

}  // namespace
}  // namespace ombrel::graph::session
