/*
 * Drives the change data capture readers db.cdc.status, current, earliest and query on a small
 * graph of Item nodes. A commit enables the log, further commits change the graph, and
 * execute_read() then reads the log, often through reader_cursor() and seqs_after(). A cursor
 * joins the log's epoch with the number of the last change consumed, and a query returns what
 * follows that number. The closing tests run the same statements over several storage forms and
 * require the same logged changes from each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cdc_session.hpp"
#include "ombrel/graph/cdc/cdc_cursor.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::PropMap;
using datatypes::Value;
using testing::cdc_commit;
using testing::cdc_delete_items;
using testing::cdc_execution_error;
using testing::cdc_int_column;
using testing::cdc_items_graph;
using testing::cdc_cell;
using testing::cdc_outcome;

// The log's epoch, as the status procedure reports it.
std::uint64_t reader_epoch(const dir_graph::DirGraph& graph) {
  // Call this only while the log is enabled: without one the status row holds null for the epoch.
  // The procedure reports an Int64, which is cast to the unsigned type the callers use for epochs.
  return static_cast<std::uint64_t>(
      cdc_cell(execute_read(graph, "CALL db.cdc.status() YIELD epoch", {}), "epoch").as_int64());
}

// Takes the cursor text from the id column of the given procedure. A cell of another kind gives an
// empty text, so a call that returned no cursor fails at the caller's comparison and not here.
std::string reader_cursor(const dir_graph::DirGraph& graph, std::string_view procedure) {
  const Value id = cdc_cell(execute_read(graph, fmt::format("CALL {}() YIELD id", procedure), {}), "id");
  return std::string(id.is(datatypes::Kind::String) ? id.as_string() : "");
}

// The statement that reads the changes after `cursor`, with `more` appended to its arguments.
std::string query_after(std::string_view cursor, std::string_view more = "") {
  // Doubled braces are literal braces to fmt. The text of more follows the closing quote directly,
  // so it must begin with a comma, as in ", maxRows: 2".
  return fmt::format("CALL db.cdc.query({{from: '{}'{}}}) YIELD seq RETURN seq", cursor, more);
}

// Gives the numbers of the changes in row order. For a query that succeeds, an empty list means
// that nothing selected follows the cursor.
std::vector<std::int64_t> seqs_after(const dir_graph::DirGraph& graph, std::string_view cursor,
                                     std::string_view more = "") {
  return cdc_int_column(execute_read(graph, query_after(cursor, more), {}), "seq");
}

Value reader_map(std::initializer_list<std::pair<std::string_view, Value>> pairs) {
  return Value::map(PropMap::from_borrowed(pairs));
}

TEST(CdcReaders, WithoutALogStatusAnswersAndTheOthersRefuse) {
  auto stored = cdc_items_graph();
  const auto status = execute_read(stored.graph(), "CALL db.cdc.status()", {});
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(status->result.columns, (std::vector<std::string>{"enabled", "epoch", "capacity", "enrichment", "buffered",
                                                              "earliest", "current"}));
  // Status is the one reader that answers without a log: enabled is false, and the six values that
  // would describe a log are null.
  EXPECT_EQ(status->result.rows, (std::vector<std::vector<Value>>{{Value::boolean(false), Value(), Value(), Value(),
                                                                   Value(), Value(), Value()}}));
  // The argument {bad: 1} draws no complaint of its own, because the check for a log comes first.
  for (const char* procedure : {"db.cdc.current", "db.cdc.earliest", "db.cdc.query"}) {
    SCOPED_TRACE(procedure);
    EXPECT_EQ(cdc_outcome(execute_read(stored.graph(), fmt::format("CALL {}({{bad: 1}})", procedure), {})),
              cdc_execution_error(std::string(procedure) +
                              ": change data capture is not enabled on this graph. Start it with CALL "
                              "db.cdc.enable() — the log is opt-in runtime state, so nothing was recorded before it "
                              "was enabled."));
  }
}

TEST(CdcReaders, CursorsFollowTheCommittedChanges) {
  auto stored = cdc_items_graph();
  dir_graph::DirGraph& graph = stored.graph();
  ASSERT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.enable()")), "ok");
  // Changes are numbered from 1, so 0 is the point before the first. On an empty log current and
  // earliest are that same point, and reading from it gives nothing.
  const std::string fresh = cdc::encode_cursor(reader_epoch(graph), 0);
  EXPECT_EQ(reader_cursor(graph, "db.cdc.current"), fresh);
  EXPECT_EQ(reader_cursor(graph, "db.cdc.earliest"), fresh);
  EXPECT_EQ(seqs_after(graph, fresh), std::vector<std::int64_t>{});

  // Three deletions make changes 1 to 3. The current cursor moves to 3, the last one made, while
  // the earliest cursor stays before change 1, so the full list can still be read.
  cdc_delete_items(graph, 3, 5);
  const std::string current = reader_cursor(graph, "db.cdc.current");
  EXPECT_EQ(current, cdc::encode_cursor(reader_epoch(graph), 3));
  EXPECT_EQ(seqs_after(graph, reader_cursor(graph, "db.cdc.earliest")), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(seqs_after(graph, current), std::vector<std::int64_t>{});
  // The cursor taken before this deletion now yields just change 4: a saved cursor resumes where
  // it stopped.
  cdc_delete_items(graph, 6, 6);
  EXPECT_EQ(seqs_after(graph, current), (std::vector<std::int64_t>{4}));
}

TEST(CdcReaders, ARingOfTwoKeepsTheNewestChanges) {
  auto stored = cdc_items_graph();
  dir_graph::DirGraph& graph = stored.graph();
  ASSERT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.enable({capacity: 2})")), "ok");
  // Five deletions into a ring of two leave changes 4 and 5 in the buffer, while the numbering
  // runs on to 5.
  cdc_delete_items(graph, 3, 7);
  const std::uint64_t epoch = reader_epoch(graph);
  const auto status = execute_read(graph, "CALL db.cdc.status() YIELD buffered, earliest, current", {});
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(status->result.rows,
            (std::vector<std::vector<Value>>{{Value::int64(2), Value::int64(4), Value::int64(5)}}));
  // The status column names the oldest change kept, 4, but a cursor names the last one consumed,
  // so the earliest cursor carries 3.
  EXPECT_EQ(reader_cursor(graph, "db.cdc.earliest"), cdc::encode_cursor(epoch, 3));
  // Cursor 2 asks for change 3, which the ring has dropped, so the query fails instead of silently
  // going on at 4. Cursor 3 is the oldest that still works.
  EXPECT_EQ(cdc_outcome(execute_read(graph, query_after(cdc::encode_cursor(epoch, 2)), {})),
            cdc_execution_error("db.cdc.query: this cursor is too old — it asks for change 3 but the oldest change still "
                            "retained is 4. The log is a bounded ring, so a consumer that falls further behind than "
                            "its capacity loses the gap for good. Resync with db.cdc.earliest() and accept the gap, or "
                            "raise the retention with CALL db.cdc.enable({capacity: <larger>})."));
  EXPECT_EQ(seqs_after(graph, cdc::encode_cursor(epoch, 3)), (std::vector<std::int64_t>{4, 5}));
}

TEST(CdcReaders, CursorTextIsReadStrictlyButInEitherCase) {
  auto stored = cdc_items_graph();
  dir_graph::DirGraph& graph = stored.graph();
  // This must be set before the log is enabled, because the new epoch is chosen above the one
  // handed over. The assertions below confirm that the epoch is larger and that the cursor text
  // has letters to change.
  graph.cdc_handoff = cdc::CdcHandoff{0xabcdef00, 0};  // the new log's epoch has hexadecimal letters
  ASSERT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.enable()")), "ok");
  cdc_delete_items(graph, 3, 4);
  const std::uint64_t epoch = reader_epoch(graph);
  ASSERT_GT(epoch, 0xabcdef00u);
  const std::string cursor = cdc::encode_cursor(epoch, 1);
  std::string upper = cursor;
  // Upper-cases all but the first four characters, so the test claims nothing about the case of
  // those. The lambda takes unsigned char because std::toupper is undefined for negative values
  // other than EOF.
  std::transform(upper.begin() + 4, upper.end(), upper.begin() + 4, [](unsigned char c) { return std::toupper(c); });
  ASSERT_NE(upper, cursor);
  EXPECT_EQ(seqs_after(graph, upper), (std::vector<std::int64_t>{2}));
  // A shortened cursor must be refused as a whole. Reading the digits that remain could give
  // another position and return the wrong changes.
  const std::string short_text = cursor.substr(0, 36);
  EXPECT_EQ(cdc_outcome(execute_read(graph, query_after(short_text), {})),
            cdc_execution_error("db.cdc.query: '" + short_text +
                            "' is not a change-stream cursor. A cursor is the opaque string db.cdc.current() or "
                            "db.cdc.earliest() returns — pass one of those back unmodified rather than building one."));
}

TEST(CdcReaders, ACursorOfTheEpochBeforeTheHandOffExplainsWhatWasMissed) {
  auto stored = cdc_items_graph();
  dir_graph::DirGraph& graph = stored.graph();
  ASSERT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.enable()")), "ok");
  // These deletions are changes 1 to 5, so the old epoch ends at 5. Disabling and enabling again
  // starts a higher epoch, and the end point of the old one is kept for the message below.
  cdc_delete_items(graph, 3, 7);
  const std::uint64_t old_epoch = reader_epoch(graph);
  ASSERT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.disable()")), "ok");
  ASSERT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.enable()")), "ok");
  const std::uint64_t epoch = reader_epoch(graph);
  ASSERT_GT(epoch, old_epoch);
  const std::string base = fmt::format(
      "db.cdc.query: this cursor belongs to change-stream epoch {}, and this graph is serving epoch {}. The log is "
      "in-process runtime state, so a new epoch means a different log: capture was restarted, the graph was loaded "
      "from a file, or this is an independent copy. That epoch ended at change 5, recorded when this graph was last "
      "saved.",
      old_epoch, epoch);
  const std::string resync =
      " Resync with db.cdc.earliest() to read what this log holds, or db.cdc.current() to take only what happens next.";
  struct Case {
    std::uint64_t seq;
    std::string detail;
  };
  // The number missed is the end of the old epoch minus the cursor: 5 - 3 = 2 and 5 - 4 = 1. At 5
  // nothing was missed, and the message has separate wording for that.
  const Case cases[] = {
      {3, " You had consumed up to change 3, so 2 changes published before the save were never delivered — and are "
          "not recoverable, because the log is not persisted."},
      {4, " You had consumed up to change 4, so 1 change published before the save were never delivered — and are "
          "not recoverable, because the log is not persisted."},
      {5, " You were caught up at that point, so nothing published before the save was missed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seq);
    EXPECT_EQ(cdc_outcome(execute_read(graph, query_after(cdc::encode_cursor(old_epoch, c.seq)), {})),
              cdc_execution_error(base + c.detail + resync));
  }
}

TEST(CdcReaders, QueryArgumentsAreCheckedAndTheCapCountsSelectedEvents) {
  auto stored = cdc_items_graph();
  dir_graph::DirGraph& graph = stored.graph();
  ASSERT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.enable()")), "ok");
  cdc_delete_items(graph, 1, 4);  // Item 1 takes its relationship with it: six changes, the second a node
  const std::string start = reader_cursor(graph, "db.cdc.earliest");
  EXPECT_EQ(cdc_outcome(execute_read(graph, query_after(start, ", maxRows: 0"), {})),
            cdc_execution_error("db.cdc.query: 'maxRows' must be a positive integer number of rows, got Int64(0)."));
  EXPECT_EQ(seqs_after(graph, start, ", maxRows: 2"), (std::vector<std::int64_t>{1, 2}));
  // Change 1 is the relationship, so the node selector passes over it. The cap counts what is left
  // and gives 2 and 3; counted before selection, it would have ended the read at change 2.
  EXPECT_EQ(seqs_after(graph, start, ", selectors: [{elementType: 'node'}], maxRows: 2"),
            (std::vector<std::int64_t>{2, 3}));

  const std::string changes_to = ", selectors: [{changesTo: ['weight']}]";
  EXPECT_EQ(cdc_outcome(execute_read(graph, query_after(start, changes_to), {})),
            cdc_execution_error("db.cdc.query: the 'changesTo' selector compares an event's before- and after-images, "
                            "and this log captures no before-image (enrichment is 'off'). Every listed property would "
                            "read as newly set, so the filter would match changes it was not asked for. Restart "
                            "capture with CALL db.cdc.enable({enrichment: 'full'}) — it keeps the epoch, so live "
                            "cursors survive — and changes committed after that carry both halves."));
  // Enabling again on a running log changes the setting without starting a new epoch, which is why
  // the cursor in start is still accepted by the next query.
  ASSERT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.enable({enrichment: 'full'})")), "ok");
  EXPECT_EQ(cdc_outcome(execute_read(graph, query_after(start, changes_to), {})), "ok");
}

TEST(CdcReaders, EventRowsFillTheTwelveColumns) {
  auto stored = cdc_items_graph();
  dir_graph::DirGraph& graph = stored.graph();
  ASSERT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.enable({enrichment: 'full'})")), "ok");
  // Deleting item 1 logs its relationship first and the node second; the upsert that follows
  // becomes change 3.
  cdc_delete_items(graph, 1, 1);
  ASSERT_EQ(cdc_outcome(cdc_commit(graph, "CALL table.upsert({type: 'Item', id: 3, property: 'tags', key: 'k', "
                                          "row: {k: 1}})")),
            "ok");
  const std::uint64_t epoch = reader_epoch(graph);
  // Without a from argument the query here returns the log from its first change.
  const auto events = execute_read(graph, "CALL db.cdc.query()", {});
  ASSERT_TRUE(events.has_value()) << events.error().message();
  EXPECT_EQ(events->result.columns,
            (std::vector<std::string>{"id", "seq", "operation", "elementType", "nodeType", "nodeId",
                                      "relationshipType", "srcType", "srcId", "tgtType", "tgtId", "state"}));
  const Value null;
  // The relationship row leaves the node columns null, and the node rows leave the relationship
  // columns null. A deletion has a null after state. The state lists weight but not the id, which
  // has a column of its own. In the last row tags is missing from before and is a list of one map
  // in after.
  const std::vector<std::vector<Value>> expected = {
      {Value::string(cdc::encode_cursor(epoch, 1)), Value::int64(1), Value::string("delete"),
       Value::string("relationship"), null, null, Value::string("LINKS"), Value::string("Item"), Value::int64(1),
       Value::string("Item"), Value::int64(2),
       reader_map({{"before", reader_map({{"w", Value::int64(1)}})}, {"after", null}})},
      {Value::string(cdc::encode_cursor(epoch, 2)), Value::int64(2), Value::string("delete"), Value::string("node"),
       Value::string("Item"), Value::int64(1), null, null, null, null, null,
       reader_map({{"before", reader_map({{"weight", Value::int64(10)}})}, {"after", null}})},
      {Value::string(cdc::encode_cursor(epoch, 3)), Value::int64(3), Value::string("update"), Value::string("node"),
       Value::string("Item"), Value::int64(3), null, null, null, null, null,
       reader_map({{"before", reader_map({{"weight", Value::int64(30)}})},
                   {"after", reader_map({{"tags", Value::list({reader_map({{"k", Value::int64(1)}})})},
                                         {"weight", Value::int64(30)}})}})},
  };
  EXPECT_EQ(events->result.rows, expected);
}

// A property set to null is one the element no longer holds: no state lists it, on any stored
// form, whether the storage drops its entry or keeps a mark of it.
TEST(CdcReaders, APropertySetToNullLeavesTheStatesThatFollow) {
  // One state per statement below: weight 30 is removed, weight is set again to 5, then w is
  // removed from the relationship. The element still exists after a removal, so its state is an
  // empty map and not null, and the second change starts from a before without weight.
  const std::vector<Value> expected = {
      reader_map({{"before", reader_map({{"weight", Value::int64(30)}})}, {"after", reader_map({})}}),
      reader_map({{"before", reader_map({})}, {"after", reader_map({{"weight", Value::int64(5)}})}}),
      reader_map({{"before", reader_map({{"w", Value::int64(1)}})}, {"after", reader_map({})}}),
  };
  // The expected states are shared by the five storage forms, and each form gets a new graph and
  // log, so a difference points at the form named in the trace.
  for (const auto storage : {testing::StoredAs::OwnMap, testing::StoredAs::Columnar, testing::StoredAs::MappedBase,
                             testing::StoredAs::Forked, testing::StoredAs::Mapped}) {
    SCOPED_TRACE(languages::cypher::executor::testing::stored_as_name(storage));
    auto stored = cdc_items_graph(storage);
    dir_graph::DirGraph& graph = stored.graph();
    ASSERT_EQ(cdc_outcome(cdc_commit(graph, "CALL db.cdc.enable({enrichment: 'full'})")), "ok");
    for (const char* statement : {"MATCH (n:Item {id: 3}) SET n.weight = null", "MATCH (n:Item {id: 3}) SET n.weight = 5",
                                  "MATCH (:Item {id: 1})-[r:LINKS]->() SET r.w = null"}) {
      ASSERT_EQ(cdc_outcome(cdc_commit(graph, statement)), "ok") << statement;
    }
    const auto events = execute_read(graph, "CALL db.cdc.query() YIELD state RETURN state", {});
    ASSERT_TRUE(events.has_value()) << events.error().message();
    std::vector<Value> states;
    for (const auto& row : events->result.rows) states.push_back(row.at(0));
    EXPECT_EQ(states, expected);
  }
}

TEST(CdcReaders, TheSwitchInsideASubqueryIsOnTheReadPath) {
  auto stored = cdc_items_graph();
  // The statement goes through the committing path, yet the enable nested in the subquery is
  // refused as if it ran in a read.
  EXPECT_EQ(cdc_outcome(cdc_commit(stored.graph(),
                                            "CALL { CALL db.cdc.enable() YIELD enabled RETURN enabled } RETURN enabled")),
            cdc_execution_error("Procedure 'db.cdc.enable' changes graph state and cannot run on the read path. Run it as "
                            "its own statement on a writable graph — a read-only transaction or a read-only graph "
                            "cannot execute it."));
  // The refusal must leave no effect behind, so the graph still has no log.
  EXPECT_EQ(stored.graph().cdc_log, nullptr);
}

// The changes the log holds, oldest first, each state's properties in name order: stored forms
// list a node's properties in orders of their own.
std::vector<std::pair<cdc::CdcChange, cdc::CdcOperation>> logged_changes(const dir_graph::DirGraph& graph) {
  // A missing state, such as the after of a deletion, is skipped: it has no properties to sort.
  const auto by_name = [](auto& state) {
    if (!state) return;
    std::sort(state->properties.begin(), state->properties.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  };
  std::vector<std::pair<cdc::CdcChange, cdc::CdcOperation>> changes;
  // Needs an enabled log, since cdc_log is dereferenced here. Starting at 0 with a filter that
  // accepts each event takes what the log still holds, which for a ring of two is at most two
  // changes.
  for (cdc::CdcEvent& event : graph.cdc_log->read(0, std::nullopt, [](const auto&, const auto&) { return true; })) {
    // The change is a variant. One generic lambda serves its alternatives because they use the
    // same names, before and after, for their two states.
    std::visit([&](auto& change) {
      by_name(change.before);
      by_name(change.after);
    }, event.change);
    changes.emplace_back(std::move(event.change), event.operation);
  }
  return changes;
}

TEST(CdcReaders, EveryStoredFormLogsTheChangesOfTheOwnMaps) {
  // The order matters: item 20 is created before the statement that doubles the weights from id 6
  // up, so a new node is updated too, and item 8 is deleted after that update. The value 4.5 puts
  // a Float64 into weight, which holds Int64 values in the states checked above.
  const std::vector<std::string> statements = {
      "MATCH (n:Item) WHERE n.id <= 3 SET n.weight = n.weight + 1",
      "MATCH (n:Item {id: 4}) SET n.colour = 'a colour named in more than fourteen bytes', n.weight = 4.5",
      "CREATE (:Item {id: 20, weight: 7})",
      "MATCH (a:Item {id: 1})-[r:LINKS]->() SET r.w = 2",
      "MATCH (n:Item) WHERE n.id >= 6 SET n.weight = n.weight * 2",
      "MATCH (n:Item {id: 8}) DETACH DELETE n",
  };
  struct Logged {
    std::vector<std::pair<cdc::CdcChange, cdc::CdcOperation>> changes;
    std::uint64_t current = 0;  // the number of the last change, counted whether kept or not
  };
  // Builds a new graph in the given form, runs the statements on it and collects the log before
  // the graph goes away. EXPECT is used because a fatal assertion returns void and would not
  // compile in a lambda that returns a value.
  const auto logged_of = [&](testing::StoredAs storage, std::string_view enable) {
    auto stored = cdc_items_graph(storage);
    dir_graph::DirGraph& graph = stored.graph();
    EXPECT_EQ(cdc_outcome(cdc_commit(graph, enable)), "ok");
    for (const std::string& statement : statements) {
      EXPECT_EQ(cdc_outcome(cdc_commit(graph, statement)), "ok") << statement;
    }
    return Logged{logged_changes(graph), graph.cdc_log->status().current};
  };
  // The whole stream, and a ring of two that builds only each commit's newest two changes and
  // numbers the others.
  for (const char* enable : {"CALL db.cdc.enable()", "CALL db.cdc.enable({capacity: 2})"}) {
    SCOPED_TRACE(enable);
    const Logged own_maps = logged_of(testing::StoredAs::OwnMap, enable);
    // Checked before the comparison, so that two runs that both logged nothing cannot pass as
    // equal. The count is 11 with the ring of two as well, since dropped changes are still
    // numbered.
    ASSERT_EQ(own_maps.current, 11u);
    // A disk graph refuses change capture.
    for (const auto storage : {testing::StoredAs::Columnar, testing::StoredAs::MappedBase, testing::StoredAs::Forked,
                               testing::StoredAs::Mapped}) {
      SCOPED_TRACE(languages::cypher::executor::testing::stored_as_name(storage));
      const Logged logged = logged_of(storage, enable);
      EXPECT_EQ(logged.current, own_maps.current);
      // Equal sizes are asserted and not just expected, because the loop below indexes both lists
      // with the same i.
      ASSERT_EQ(logged.changes.size(), own_maps.changes.size());
      for (std::size_t i = 0; i < logged.changes.size(); ++i) {
        EXPECT_EQ(logged.changes[i], own_maps.changes[i]) << "change " << i;
      }
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::session
