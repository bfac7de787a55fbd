/*
 * Checks the change-capture procedures through the two entry points they split into:
 * execute_mutating_procedure for enable and disable, execute_cdc_procedure for status, cursors and
 * queries. A test enables capture, which puts the graph's storage behind a RecordingGraph, then
 * pushes operations into that recording's journal by hand and drains them into the log as a
 * commit. That order is required, since the journal can be reached only while the backend is a
 * recording. What comes back is compared with sequence numbers counted from 1 and with cursors
 * built from the log's epoch and a sequence number. Refusals are mostly compared by their whole
 * text, so rewording a message breaks a test here.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/cdc_procedures.hpp"

#include <gtest/gtest.h>

#include "ombrel/graph/cdc/cdc_cursor.hpp"
#include "ombrel/graph/cdc/commit_drain.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/storage/disk/disk_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

namespace rec = storage::recording;
using dir_graph::DirGraph;
using storage::backend::GraphBackend;

// Callers pass string literals as keys, so the views stay valid for the whole test whatever
// from_borrowed keeps of them.
PropMap params(std::initializer_list<std::pair<std::string_view, Value>> pairs) { return PropMap::from_borrowed(pairs); }

// Returns a reference into the row, so the row must outlive the result. A missing column marks the
// test as failed but still yields a null value, which lets the remaining checks run.
const Value& column(const ProcedureRow& row, std::string_view name) {
  for (const auto& [key, value] : row) {
    if (key == name) return value;
  }
  ADD_FAILURE() << "no column " << name;
  static const Value null;
  return null;
}

// Adds the prefix that execution errors carry. Messages that begin with "Invalid argument:" come
// without it and are written out in full by the tests.
std::string execution_text(const std::string& text) { return "Cypher execution error: " + text; }

// Uses a non-fatal check and falls back to an empty row, so a refused enable shows up as its own
// message followed by "no column" failures instead of reading a value that is not there.
ProcedureRow enable(DirGraph& graph, const PropMap& given = {}) {
  auto row = execute_mutating_procedure(graph, "db.cdc.enable", given);
  EXPECT_TRUE(row.has_value()) << (row ? "" : row.error().message());
  return row.value_or(ProcedureRow{});
}

// Deletes nodes with ids first..last through the journal and commits them.
void commit_deletes(DirGraph& graph, std::int64_t first, std::int64_t last) {
  // std::get throws unless capture has been enabled first, because only then does the backend hold
  // a RecordingGraph.
  auto& journal = std::get<rec::RecordingGraph>(graph.backend.storage_mut()).ops;
  for (std::int64_t id = first; id <= last; ++id) {
    // The operation carries the type and the id itself, so no such node has to exist in the graph.
    // One operation becomes one event: ids 1 to 5 on a fresh log give sequence numbers 1 to 5.
    journal.push_back(rec::NodeRemovedOp{*graph.interner.get_or_intern("Track"), std::nullopt, Value::int64(id)});
  }
  // Nothing reaches the log until this drain; before it the operations only sit in the journal.
  cdc::drain_at_commit(graph);
}

// Reduces a query to the sequence numbers of its rows, in row order. A failed query is reported
// with its message and then reads as an empty list.
std::vector<std::int64_t> queried_seqs(const DirGraph& graph, const PropMap& given) {
  auto rows = execute_cdc_procedure(graph, "db.cdc.query", given);
  EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().message());
  std::vector<std::int64_t> seqs;
  for (const auto& row : rows.value_or(std::vector<ProcedureRow>{})) seqs.push_back(column(row, "seq").as_int64());
  return seqs;
}

// A second enable on a live log must change its settings without starting over: the epoch stays,
// so cursors already handed out keep their meaning, and the sequence goes on from 5.
TEST(CdcEnable, StartsRecordingThenReconfiguresInPlaceKeepingTheEpoch) {
  DirGraph graph;
  // This node exists before capture starts and must not appear as an event, which the cursor at 0
  // below confirms.
  dir_graph::testing::add_node(graph, "Track", Value::int64(1), {});
  const auto first = enable(graph);
  EXPECT_EQ(column(first, "enabled"), Value::boolean(true));
  EXPECT_EQ(column(first, "capacity"), Value::int64(65536));
  EXPECT_EQ(column(first, "enrichment"), Value::string("off"));
  const auto epoch = static_cast<std::uint64_t>(column(first, "epoch").as_int64());
  // Sequence 0 stands before the first event, so a reader starting from this cursor misses nothing
  // committed after enable.
  EXPECT_EQ(column(first, "cursor"), Value::string(cdc::encode_cursor(epoch, 0)));
  ASSERT_TRUE(graph.backend.is_recording());
  const auto& recording = std::get<rec::RecordingGraph>(graph.backend.storage());
  // With enrichment off no before-images are taken, and journaling stays false because capture
  // alone asked for this recording.
  EXPECT_FALSE(recording.before_images);
  EXPECT_FALSE(recording.journaling);

  commit_deletes(graph, 1, 5);
  // Shrinks the ring from 65536 to 2 while it holds five events. The mode is given in capitals to
  // show that its case is ignored and that it is reported back in lower case.
  const auto again = enable(graph, params({{"capacity", Value::int64(2)}, {"enrichment", Value::string("FULL")}}));
  EXPECT_EQ(column(again, "epoch"), Value::int64(static_cast<std::int64_t>(epoch)));
  EXPECT_EQ(column(again, "enrichment"), Value::string("full"));
  EXPECT_EQ(column(again, "cursor"), Value::string(cdc::encode_cursor(epoch, 5)));
  EXPECT_TRUE(std::get<rec::RecordingGraph>(graph.backend.storage()).before_images);
  // Of events 1 to 5 the two newest survive the smaller capacity. A query without 'from' starts at
  // the oldest event still held, so the evicted ones cause no error.
  EXPECT_EQ(queried_seqs(graph, {}), (std::vector<std::int64_t>{4, 5}));
}

// Two layers refuse bad input: the procedure's own parameter checks, with the execution prefix,
// and the log's capacity limits, with "Invalid argument:".
TEST(CdcEnable, BadParametersAreRefusedBeforeAnythingChanges) {
  const std::string positive = "db.cdc.enable: 'capacity' must be a positive integer number of events, got ";
  struct Case {
    const char* name;
    PropMap given;
    std::string message;
  };
  // Integer 0 is stopped by the check for a positive integer, but 0 given as a unique id passes
  // that check and is caught by the capacity limit, hence the different text. 10000001 is one
  // above the maximum of 10000000, so it pins the upper bound exactly.
  const Case cases[] = {
      {"unknown key", params({{"foo", Value::int64(1)}}),
       execution_text("db.cdc.enable: unknown parameter 'foo'. Accepted: capacity, enrichment.")},
      {"diff enrichment", params({{"enrichment", Value::string("diff")}}),
       execution_text("db.cdc.enable: 'enrichment' does not accept 'diff'. Neo4j's third txLogEnrichment value narrows "
                      "the recorded before-image to the properties that changed, which saves ring bytes but not "
                      "capture work — the diff is computed *from* the full before-image, so the read this mode exists "
                      "to avoid still happens. Ombrel offers the two modes whose cost differs: 'off' (after-image "
                      "only) and 'full' (before and after). A consumer that wants a diff can compute one from a "
                      "'full' event, where both sides are present.")},
      {"unknown enrichment", params({{"enrichment", Value::string("Some")}}),
       execution_text("db.cdc.enable: 'Some' is not a change-capture enrichment mode. Accepted: 'off' (after-image "
                      "only, the default), 'full' (before and after images).")},
      {"enrichment of another kind", params({{"enrichment", Value::int64(1)}}),
       execution_text("db.cdc.enable: 'enrichment' must be the string 'off' or 'full', got Int64(1).")},
      {"capacity 0", params({{"capacity", Value::int64(0)}}), execution_text(positive + "Int64(0).")},
      {"capacity as text", params({{"capacity", Value::string("9")}}), execution_text(positive + "String(\"9\").")},
      {"capacity 0 as an id", params({{"capacity", Value::unique_id(0)}}),
       "Invalid argument: change-data-capture capacity must be at least 1 event; a capacity of 0 would evict every "
       "event before a consumer could read it."},
      {"capacity above the maximum", params({{"capacity", Value::int64(10000001)}}),
       "Invalid argument: change-data-capture capacity 10000001 exceeds the maximum of 10000000 events. The log is held "
       "in memory, so its bound is a memory bound; keep a retention window a consumer can actually catch up across, "
       "not an unbounded one."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh graph for each case, so a log left by one case could not hide behind the next.
    DirGraph graph;
    auto row = execute_mutating_procedure(graph, "db.cdc.enable", c.given);
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error().message(), c.message);
    // Neither a log nor a recording may exist after a refusal; a half-enabled graph would have one
    // without the other.
    EXPECT_EQ(graph.cdc_log, nullptr);
    EXPECT_FALSE(graph.backend.is_recording());
  }
}

TEST(CdcEnable, ADiskGraphIsRefusedEvenWithValidParameters) {
  // Declared before the graph so that it is destroyed after it, keeping the directory in place
  // while the disk storage is open.
  storage::testing::TempDir dir;
  DirGraph graph;
  graph.backend = GraphBackend::disk(storage::disk::testing::new_graph(dir));
  // The parameter is valid on purpose: the refusal can then come only from the kind of storage.
  auto row = execute_mutating_procedure(graph, "db.cdc.enable", params({{"capacity", Value::int64(10)}}));
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error().message(),
            "Invalid argument: change data capture is not supported for storage='disk'. A disk graph commits by "
            "publishing an immutable generation, so its change boundary is that publish rather than the per-mutation "
            "write capture this stream is derived from — enabling here would report a stream that silently missed "
            "writes. Use an in-memory or mapped graph for change data capture.");
  EXPECT_EQ(graph.cdc_log, nullptr);
}

TEST(CdcDisable, RecordsTheHandOffUnwrapsTheRecordingAndIsIdempotent) {
  DirGraph graph;
  enable(graph);
  commit_deletes(graph, 1, 3);
  const auto epoch = graph.cdc_log->status().epoch;
  // A reader that stopped after change 1 of 3; it is used again once capture has been turned off
  // and on.
  const auto old_cursor = cdc::encode_cursor(epoch, 1);

  // The second round runs with capture already off. It succeeds, reports wasEnabled as false, and
  // must leave the hand-off at the same epoch and sequence 3 instead of clearing it.
  for (const bool was_enabled : {true, false}) {
    auto row = execute_mutating_procedure(graph, "db.cdc.disable", {});
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(*row, (ProcedureRow{{"enabled", Value::boolean(false)}, {"wasEnabled", Value::boolean(was_enabled)}}));
    EXPECT_EQ(graph.cdc_handoff, (cdc::CdcHandoff{epoch, 3}));
    EXPECT_FALSE(graph.backend.is_recording());
  }
  // The key is refused although its value is null and capture is already off, so the check looks
  // at names and comes before any shortcut for a disabled graph.
  EXPECT_EQ(execute_mutating_procedure(graph, "db.cdc.disable", params({{"x", Value()}})).error().message(),
            execution_text("db.cdc.disable: unknown parameter 'x'. Accepted: (none — this procedure takes no "
                           "parameters)."));

  // Enabling again does not revive the old cursor. The hand-off remembers that 3 changes were
  // published and the cursor stood at 1, so the error can tell the reader that 3 - 1 = 2 changes
  // were missed.
  enable(graph);
  auto stale = execute_cdc_procedure(graph, "db.cdc.query", params({{"from", Value::string(old_cursor)}}));
  ASSERT_FALSE(stale.has_value());
  EXPECT_NE(stale.error().message().find("You had consumed up to change 1, so 2 changes published before the save"),
            std::string::npos)
      << stale.error().message();

  // A recording that also journals for the write-ahead log stays, with its before-images off.
  graph.backend = GraphBackend::recording(std::move(std::get<rec::RecordingGraph>(graph.backend.storage_mut())).take_inner(),
                                          true, true);
  ASSERT_TRUE(execute_mutating_procedure(graph, "db.cdc.disable", {}));
  // In the loop above the same call removed the recording, because nothing else was using it.
  ASSERT_TRUE(graph.backend.is_recording());
  EXPECT_FALSE(std::get<rec::RecordingGraph>(graph.backend.storage()).before_images);
}

TEST(CdcRead, StatusAndCursorsDescribeTheLog) {
  DirGraph graph;
  auto off = execute_cdc_procedure(graph, "db.cdc.status", {});
  ASSERT_TRUE(off.has_value());
  // Status answers without a log, with nulls for what only a log could know, whereas asking for a
  // cursor is an error.
  EXPECT_EQ(off->at(0), (ProcedureRow{{"enabled", Value::boolean(false)},
                                      {"epoch", Value()},
                                      {"capacity", Value()},
                                      {"enrichment", Value()},
                                      {"buffered", Value()},
                                      {"earliest", Value()},
                                      {"current", Value()}}));
  // The call also carries an unknown parameter, yet the error is about capture being off: that is
  // checked first.
  EXPECT_EQ(execute_cdc_procedure(graph, "db.cdc.current", params({{"bad", Value()}})).error().message(),
            execution_text("db.cdc.current: change data capture is not enabled on this graph. Start it with CALL "
                           "db.cdc.enable() — the log is opt-in runtime state, so nothing was recorded before it was "
                           "enabled."));
  // The read entry point names the mutating procedure in its refusal instead of treating it as
  // unknown.
  EXPECT_EQ(execute_cdc_procedure(graph, "db.cdc.enable", {}).error().message(),
            execution_text("Procedure 'db.cdc.enable' changes graph state and cannot run on the read path. Run it as "
                           "its own statement on a writable graph — a read-only transaction or a read-only graph "
                           "cannot execute it."));

  enable(graph, params({{"capacity", Value::int64(2)}}));
  const auto epoch = graph.cdc_log->status().epoch;
  // value() and at(0) throw on an error or an empty result, so a broken call ends the test at
  // once.
  const auto cursor = [&](std::string_view name) {
    return execute_cdc_procedure(graph, name, {}).value().at(0);
  };
  EXPECT_EQ(cursor("db.cdc.current"), (ProcedureRow{{"id", Value::string(cdc::encode_cursor(epoch, 0))}}));
  // With no events yet, both ends of the log are the same position.
  EXPECT_EQ(cursor("db.cdc.earliest"), (ProcedureRow{{"id", Value::string(cdc::encode_cursor(epoch, 0))}}));
  commit_deletes(graph, 1, 5);
  EXPECT_EQ(cursor("db.cdc.current"), (ProcedureRow{{"id", Value::string(cdc::encode_cursor(epoch, 5))}}));
  // The ring of 2 holds events 4 and 5. A query reads strictly after its cursor, so the earliest
  // cursor is 3, one before the oldest event; a cursor of 4 would skip it.
  EXPECT_EQ(cursor("db.cdc.earliest"), (ProcedureRow{{"id", Value::string(cdc::encode_cursor(epoch, 3))}}));
  const auto status = cursor("db.cdc.status");
  EXPECT_EQ(column(status, "buffered"), Value::int64(2));
  // Here the number is that of the oldest event itself, so it is one more than the sequence in the
  // earliest cursor.
  EXPECT_EQ(column(status, "earliest"), Value::int64(4));
  EXPECT_EQ(column(status, "current"), Value::int64(5));
}

// The order is parameter names, selectors, maxRows, then the cursor. Several cases hold a second
// bad argument that would be refused later, so swapping two checks changes the message.
TEST(CdcQuery, ArgumentsAreCheckedInOrderBeforeReading) {
  DirGraph graph;
  // Default enrichment is off, which is what makes the well-formed 'changesTo' selector below
  // unacceptable.
  enable(graph);
  commit_deletes(graph, 1, 3);
  const auto epoch = graph.cdc_log->status().epoch;
  const Value selector = Value::list({Value::map(PropMap::from_borrowed({{"changesTo", Value::list({Value::string("bpm")})}}))});
  struct Case {
    const char* name;
    PropMap given;
    std::string message;
  };
  // The last cursor has the right epoch and is wrong only in its number: 4 where 3 changes were
  // published.
  const Case cases[] = {
      {"unknown key before a bad selector",
       params({{"selectors", Value::int64(1)}, {"limit", Value::int64(1)}}),
       "db.cdc.query: unknown parameter 'limit'. Accepted: from, selectors, maxRows."},
      {"selectors not a list", params({{"selectors", Value::int64(1)}}),
       "db.cdc.query: 'selectors' must be a list of maps, got Int64(1). Each map is one filter and an event matches "
       "if *any* of them matches it, so [{operation: 'delete'}, {nodeType: 'Person'}] reads every delete plus every "
       "change to a Person."},
      {"changesTo without before-images", params({{"selectors", selector}, {"maxRows", Value::int64(0)}}),
       "db.cdc.query: the 'changesTo' selector compares an event's before- and after-images, and this log captures "
       "no before-image (enrichment is 'off'). Every listed property would read as newly set, so the filter would "
       "match changes it was not asked for. Restart capture with CALL db.cdc.enable({enrichment: 'full'}) — it keeps "
       "the epoch, so live cursors survive — and changes committed after that carry both halves."},
      {"maxRows 0", params({{"maxRows", Value::int64(0)}, {"from", Value::int64(3)}}),
       "db.cdc.query: 'maxRows' must be a positive integer number of rows, got Int64(0)."},
      {"from of another kind", params({{"from", Value::int64(3)}}),
       "db.cdc.query: 'from' must be a cursor string from db.cdc.current() or db.cdc.earliest(), got Int64(3)."},
      {"from beyond the log", params({{"from", Value::string(cdc::encode_cursor(epoch, 4))}}),
       "db.cdc.query: this cursor addresses change 4, and this log has published only up to change 3. A cursor is "
       "the opaque string db.cdc.current() or db.cdc.earliest() returns, and neither can name a change that does not "
       "exist — so this one was built, edited, or carried over from somewhere else. Pass back a cursor this log gave "
       "you."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = execute_cdc_procedure(graph, "db.cdc.query", c.given);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().message(), execution_text(c.message));
  }
}

TEST(CdcQuery, ReadsAfterTheCursorThroughSelectorsUpToTheCap) {
  DirGraph graph;
  // Added before enable, so it produces no event until its operation is pushed by hand below.
  const auto node = dir_graph::testing::add_node(graph, "Track", Value::int64(7), {{"bpm", Value::int64(120)}});
  enable(graph, params({{"enrichment", Value::string("full")}}));
  commit_deletes(graph, 1, 3);
  auto& journal = std::get<rec::RecordingGraph>(graph.backend.storage_mut()).ops;
  // With the flag false and no earlier image the event reads as a create. The operation holds no
  // properties, so the bpm of 120 expected later has to be read from the graph.
  journal.push_back(rec::NodeUpsertOp{false, node, std::nullopt});
  cdc::drain_at_commit(graph);
  const auto epoch = graph.cdc_log->status().epoch;

  EXPECT_EQ(queried_seqs(graph, {}), (std::vector<std::int64_t>{1, 2, 3, 4}));
  // The cursor is exclusive: from 2 the first row is change 3.
  EXPECT_EQ(queried_seqs(graph, params({{"from", Value::string(cdc::encode_cursor(epoch, 2))}})),
            (std::vector<std::int64_t>{3, 4}));
  // The cap keeps the oldest rows, so a reader can carry on from the last one it got.
  EXPECT_EQ(queried_seqs(graph, params({{"maxRows", Value::int64(2)}})), (std::vector<std::int64_t>{1, 2}));
  const Value creates = Value::list({Value::map(PropMap::from_borrowed({{"operation", Value::string("create")}}))});
  // The only create is the fourth event. It is still found with maxRows 1, which shows that the
  // cap counts rows that passed the selectors, not events looked at.
  EXPECT_EQ(queried_seqs(graph, params({{"selectors", creates}, {"maxRows", Value::int64(1)}})),
            (std::vector<std::int64_t>{4}));

  auto rows = execute_cdc_procedure(graph, "db.cdc.query", params({{"selectors", creates}}));
  ASSERT_TRUE(rows.has_value());
  const auto& row = rows->at(0);
  // A row's id is the cursor standing at that event, so passing it back as 'from' resumes right
  // after it.
  EXPECT_EQ(column(row, "id"), Value::string(cdc::encode_cursor(epoch, 4)));
  EXPECT_EQ(column(row, "operation"), Value::string("create"));
  EXPECT_EQ(column(row, "elementType"), Value::string("node"));
  EXPECT_EQ(column(row, "nodeType"), Value::string("Track"));
  // The id the node was created with, not its index in the graph.
  EXPECT_EQ(column(row, "nodeId"), Value::int64(7));
  EXPECT_EQ(column(row, "srcId"), Value());
  // Even with full enrichment a create has a null 'before', since there was no earlier state to
  // capture.
  EXPECT_EQ(column(row, "state"),
            Value::map(PropMap::from_borrowed(
                {{"before", Value()}, {"after", Value::map(PropMap::from_borrowed({{"bpm", Value::int64(120)}}))}})));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
