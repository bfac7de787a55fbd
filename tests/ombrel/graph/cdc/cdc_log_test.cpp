/*
 * Tests the path from a graph's journal of raw writes to the events a consumer reads. Most tests
 * push records into the journal by hand, call drain_at_commit to fold them into the attached log,
 * and read the result back by sequence number. Others fill an EventBatch and append it directly,
 * to check that a batch handed out again shows nothing of its earlier commits. The rest cover the
 * ring's bounds, epochs and the position stored on save. Records pushed by hand do not change the
 * graph, so after states come from what the graph holds at the drain.
 */
#include "ombrel/graph/cdc/cdc_log.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/graph/cdc/cdc_selector.hpp"
#include "ombrel/graph/cdc/commit_drain.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/io/file_metadata.hpp"

namespace ombrel::graph::cdc {
namespace {

namespace rec = storage::recording;
using dir_graph::DirGraph;
using dir_graph::testing::add_node;
using storage::backend::GraphBackend;

std::shared_ptr<CdcLog> make_log(std::uint64_t capacity, Enrichment enrichment = Enrichment::Full) {
  // Unwraps the result, so it is only for capacities that create accepts; refused ones are tested
  // on create itself.
  return CdcLog::create(capacity, enrichment).value();
}

// A graph holding nodes of type Track, under a recording storage with a log of `capacity`.
struct Capture {
  DirGraph graph;
  std::uint32_t track;
  // Shared with graph.cdc_log, so a test can detach the log from the graph and still inspect it
  // here.
  std::shared_ptr<CdcLog> log;

  // `padding` more nodes make the graph's node slots outnumber a short journal many times over.
  explicit Capture(std::uint64_t capacity = kDefaultCapacity, int padding = 0) {
    // The nodes go in before recording starts and the journal is cleared before the log is
    // attached, so each test begins with an empty journal and a log at position 0. The track node
    // has id 1 and bpm 128, the values later expected as its current state.
    track = add_node(graph, "Track", Value::int64(1), {{"bpm", Value::int64(128)}});
    for (int i = 0; i < padding; ++i) add_node(graph, "Pad", Value::int64(100 + i));
    graph.backend = GraphBackend::recording(std::move(graph.backend), true, true);
    journal().clear();
    log = make_log(capacity);
    graph.cdc_log = log;
  }
  // Refers to the records inside the graph's own storage, so a push here is what the next drain
  // sees. std::get throws if the storage is not a recording one.
  std::vector<rec::RawOp>& journal() { return std::get<rec::RecordingGraph>(graph.backend.storage_mut()).ops; }
  // The bpm passed in and the title "old" both differ from the live node (128 and no title), so a
  // test can tell a recorded before state from one read off the graph. No labels are recorded.
  rec::BeforeImage image(std::int64_t bpm) {
    return {{{*graph.interner.get_or_intern("bpm"), Value::int64(bpm)}}, std::nullopt, Value::string("old")};
  }
  storage::InternedKey key(std::string_view name) { return *graph.interner.get_or_intern(name); }
  // Reads from position 0 without limit or selectors, which gives whatever the ring still holds,
  // even when change 1 is long gone.
  std::vector<CdcEvent> events() const { return read(log, 0, std::nullopt, {}).value(); }
};

struct FoldCase {
  const char* name;
  std::function<void(Capture&)> write;
  // In the order they must be read back, numbered from 1.
  std::vector<std::pair<CdcOperation, bool>> events;  // operation, has a before state
};

TEST(CdcDrain, JournalsFoldIntoOneEventPerChangedElement) {
  const FoldCase cases[] = {
      {"create then update",
       [](Capture& c) {
         // The element did not exist before the commit, so the pair stays one create and the image
         // of 90 is not reported.
         c.journal().push_back(rec::NodeUpsertOp{false, c.track, std::nullopt});
         c.journal().push_back(rec::NodeUpsertOp{true, c.track, c.image(90)});
       },
       {{CdcOperation::Create, false}}},
      {"update twice keeps the first image",
       [](Capture& c) {
         // Only the first image shows the state before the commit; 100 is a step within it.
         c.journal().push_back(rec::NodeUpsertOp{true, c.track, c.image(90)});
         c.journal().push_back(rec::NodeUpsertOp{true, c.track, c.image(100)});
       },
       {{CdcOperation::Update, true}}},
      {"create then delete",
       [](Capture& c) {
         // The node is really added and removed, so at the drain the create record points to an
         // empty slot and makes no event. The removal makes its own, with no before state because
         // its record has none.
         const auto added = add_node(c.graph, "Track", Value::int64(2));
         ASSERT_TRUE(c.graph.backend.remove_node(added));
         // The storage is already recording, so the journal is emptied of what the two calls above
         // may have written; only the records pushed below count.
         c.journal().clear();
         c.journal().push_back(rec::NodeUpsertOp{false, added, std::nullopt});
         c.journal().push_back(rec::NodeRemovedOp{c.key("Track"), std::nullopt, Value::int64(2)});
       },
       {{CdcOperation::Delete, false}}},
      {"delete then create in one slot",
       [](Capture& c) {
         // The slot is live again at the drain, but a removal and a later create are two elements,
         // so they are not folded into an update.
         c.journal().push_back(rec::NodeRemovedOp{c.key("Track"), c.image(70), Value::int64(0)});
         c.journal().push_back(rec::NodeUpsertOp{false, c.track, std::nullopt});
       },
       {{CdcOperation::Delete, true}, {CdcOperation::Create, false}}},
  };
  // Slots are looked up by index in a small graph and by hash in a large one.
  for (const int padding : {0, 40}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", padding " << padding);
      Capture capture(kDefaultCapacity, padding);
      c.write(capture);
      // Taken before the drain, which empties the journal. The drain returns the raw records, not
      // the events: "create then update" gives 2 records but 1 event.
      const std::size_t records = capture.journal().size();
      EXPECT_EQ(drain_at_commit(capture.graph).size(), records);
      EXPECT_TRUE(capture.journal().empty());
      const auto events = capture.events();
      ASSERT_EQ(events.size(), c.events.size());
      for (std::size_t i = 0; i < events.size(); ++i) {
        // Each case has a log of its own, so its numbering starts at 1.
        EXPECT_EQ(events[i].seq, i + 1);
        EXPECT_EQ(events[i].operation, c.events[i].first);
        EXPECT_EQ(std::get<NodeChange>(events[i].change).before.has_value(), c.events[i].second);
      }
    }
  }
}

TEST(CdcDrain, AnUpdateCarriesItsFirstImageAndTheCurrentState) {
  Capture capture;
  capture.journal().push_back(rec::NodeUpsertOp{true, capture.track, capture.image(90)});
  capture.journal().push_back(rec::NodeUpsertOp{true, capture.track, capture.image(100)});
  drain_at_commit(capture.graph);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  // Before comes from the first image (90, "old"), after from the live node (128, no title). The
  // second image's 100 appears nowhere.
  EXPECT_EQ(events[0].change, CdcChange(NodeChange{"Track", Value::int64(1),
                                                   NodeState{{}, {{"bpm", Value::int64(90)}}, Value::string("old")},
                                                   NodeState{{}, {{"bpm", Value::int64(128)}}, Value()}}));
  EXPECT_EQ(operation_text(events[0].operation), "update");
}

TEST(CdcDrain, RelationshipAndLabelEventsCarryTheirEndsAndLabelsByName) {
  Capture capture;
  auto& graph = capture.graph;
  const auto user = add_node(graph, "User", Value::int64(7));
  auto likes = dir_graph::EdgeData::create("LIKES", datatypes::PropMap::from_pairs({{"since", Value::int64(2020)}}),
                                           graph.interner);
  ASSERT_TRUE(likes);
  // The live edge runs from User 7 to Track 1 with since 2020, the after state expected of the
  // first event.
  const auto edge = graph.backend.add_edge(user, capture.track, std::move(*likes));
  ASSERT_TRUE(edge);
  ASSERT_TRUE(dir_graph::add_node_label(graph, capture.track, capture.key("Fav")));
  // An edge's image has neither labels nor a title, only the year.
  const auto since = [&](std::int64_t year) {
    return rec::BeforeImage{{{capture.key("since"), Value::int64(year)}}, std::nullopt, Value()};
  };
  // The image has the live bpm of 128, so this change differs from the current node in labels and
  // title alone.
  auto relabelled = capture.image(128);
  relabelled.labels = std::vector<std::string>{"Old"};
  (void)capture.key("Old");
  // Drops whatever the setup above recorded, or it would show up as further events.
  capture.journal().clear();
  capture.journal().push_back(rec::EdgeUpsertOp{true, *edge, since(2019)});
  capture.journal().push_back(rec::NodeLabelsOp{capture.track, relabelled});
  // No Track with id 3 exists in the graph, so the ends of a removed relationship can only come
  // from the record itself.
  capture.journal().push_back(rec::EdgeRemovedOp{capture.key("LIKES"), capture.key("User"), capture.key("Track"),
                                                 since(1999), Value::int64(7), Value::int64(3)});
  drain_at_commit(graph);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].change, CdcChange(RelationshipChange{"LIKES", "User", Value::int64(7), "Track", Value::int64(1),
                                                           EdgeState{{{"since", Value::int64(2019)}}},
                                                           EdgeState{{{"since", Value::int64(2020)}}}}));
  EXPECT_EQ(events[1].change, CdcChange(NodeChange{"Track", Value::int64(1),
                                                   NodeState{{"Old"}, {{"bpm", Value::int64(128)}}, Value::string("old")},
                                                   NodeState{{"Fav"}, {{"bpm", Value::int64(128)}}, Value()}}));
  // A removed relationship keeps its before state and has no after state.
  EXPECT_EQ(events[2].change, CdcChange(RelationshipChange{"LIKES", "User", Value::int64(7), "Track", Value::int64(3),
                                                           EdgeState{{{"since", Value::int64(1999)}}}, std::nullopt}));
  EXPECT_EQ(events[1].operation, CdcOperation::Update);
  EXPECT_EQ(events[2].operation, CdcOperation::Delete);
}

TEST(CdcLog, ARingOfFourKeepsTheNewestEventsAndReconfiguresInPlace) {
  Capture capture(4);
  // Ten removals give ten events, of which 7 to 10 stay: earliest = 10 - 4 + 1.
  for (int i = 0; i < 10; ++i) capture.journal().push_back(rec::NodeRemovedOp{capture.key("Track"), std::nullopt, Value::int64(i)});
  drain_at_commit(capture.graph);
  auto status = capture.log->status();
  EXPECT_EQ(status.buffered, 4u);
  EXPECT_EQ(status.current, 10u);
  EXPECT_EQ(status.earliest, status.current - 3);
  // The position is exclusive, so reading after 8 with a limit of 1 gives 9. Reading after 10, the
  // newest, gives an empty list.
  EXPECT_EQ(read(capture.log, 8, 1, {}).value().at(0).seq, 9u);
  EXPECT_EQ(read(capture.log, 10, std::nullopt, {}).value().size(), 0u);

  // Shrinking drops the oldest events (7 and 8) and leaves 9 and 10. Epoch and numbering carry on,
  // so cursors already handed out still belong to this log.
  ASSERT_TRUE(capture.log->reconfigure(2, Enrichment::Off));
  const auto shrunk = capture.log->status();
  EXPECT_EQ(shrunk, (CdcStatus{status.epoch, 2, 2, 9, 10, Enrichment::Off}));
}

// The ids of the retained events, oldest first, checked to be numbered consecutively.
std::vector<std::int64_t> retained_ids(const Capture& capture) {
  std::vector<std::int64_t> ids;
  const auto events = capture.events();
  // An empty log skips the loop, so front() is never called on an empty list. Only node events
  // with integer ids fit here, as both getters below expect them.
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].seq, events.front().seq + i);
    ids.push_back(std::get<NodeChange>(events[i].change).id.as_int64());
  }
  return ids;
}

TEST(CdcLog, TheRingKeepsTheNewestEventsInOrderAcrossGrowthWrapAndShrink) {
  Capture capture(40);
  std::int64_t next_id = 0;
  const auto commit = [&](int deletes) {
    for (int i = 0; i < deletes; ++i) {
      // The id grows by one with each event and starts at 0, so id = sequence number - 1 and
      // next_id always equals the log's current position.
      capture.journal().push_back(rec::NodeRemovedOp{capture.key("Track"), std::nullopt, Value::int64(next_id++)});
    }
    drain_at_commit(capture.graph);
  };
  const auto newest = [&](std::int64_t count) {
    std::vector<std::int64_t> ids;
    // With next_id 45 and a count of 40, this gives ids 5 to 44.
    for (std::int64_t id = next_id - count; id < next_id; ++id) ids.push_back(id);
    return ids;
  };
  struct Step {
    int deletes;
    std::int64_t retained;
  };
  // Grows past its first slots, fills, wraps with small and large commits.
  for (const Step step : {Step{10, 10}, Step{20, 30}, Step{15, 40}, Step{3, 40}, Step{37, 40}, Step{90, 40}}) {
    SCOPED_TRACE(next_id);
    commit(step.deletes);
    EXPECT_EQ(retained_ids(capture), newest(step.retained));
    EXPECT_EQ(capture.log->status().current, static_cast<std::uint64_t>(next_id));
  }
  // Ids 170 to 174 stay. The next seven replace them all, leaving 177 to 181.
  ASSERT_TRUE(capture.log->reconfigure(5, Enrichment::Full));
  EXPECT_EQ(retained_ids(capture), newest(5));
  commit(7);
  EXPECT_EQ(retained_ids(capture), newest(5));
  // Growing brings nothing back: the five events held plus four new ones make 9, ids 177 to 185.
  ASSERT_TRUE(capture.log->reconfigure(12, Enrichment::Full));
  commit(4);
  EXPECT_EQ(retained_ids(capture), newest(9));
}

TEST(CdcLog, ACommitLargerThanTheRingNumbersOnlyTheChangesThatMakeEvents) {
  Capture capture(2);
  // The live track makes an update, number 1. The empty slot takes no number, so the two removals
  // become 2 and 3.
  capture.journal().push_back(rec::NodeUpsertOp{true, capture.track, std::nullopt});
  capture.journal().push_back(rec::NodeUpsertOp{false, 999, std::nullopt});  // gone by the commit: no event
  for (int id = 5; id <= 6; ++id) {
    capture.journal().push_back(rec::NodeRemovedOp{capture.key("Track"), std::nullopt, Value::int64(id)});
  }
  drain_at_commit(capture.graph);
  // The update was evicted by its own commit but still counts: current is 3, and the oldest event
  // held is 2, not 1.
  EXPECT_EQ(capture.log->status().current, 3u);
  EXPECT_EQ(retained_ids(capture), (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(capture.events().front().seq, 2u);
}

TEST(CdcLog, ABatchReusedForALaterCommitCarriesNothingOfItsEarlierOne) {
  Capture capture(1);
  // Leaves a before state (90, "old") and an after state in the batch, which the create below must
  // not show.
  capture.journal().push_back(rec::NodeUpsertOp{true, capture.track, capture.image(90)});
  drain_at_commit(capture.graph);
  // This delete evicts the update, whose batch then holds the create below.
  capture.journal().push_back(rec::NodeRemovedOp{capture.key("Track"), std::nullopt, Value::int64(5)});
  drain_at_commit(capture.graph);
  capture.journal().push_back(rec::NodeUpsertOp{false, capture.track, std::nullopt});
  drain_at_commit(capture.graph);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].seq, 3u);
  EXPECT_EQ(events[0].operation, CdcOperation::Create);
  // The absent before state is the point here: the create must not report the 90 and "old" of the
  // batch's first use.
  EXPECT_EQ(events[0].change, CdcChange(NodeChange{"Track", Value::int64(1), std::nullopt,
                                                   NodeState{{}, {{"bpm", Value::int64(128)}}, Value()}}));
}

TEST(CdcLog, AChangeWithoutStatesInAReusedBatchReadsNoneOfItsEarlierOnesStates) {
  Capture capture(1);
  capture.journal().push_back(rec::NodeUpsertOp{true, capture.track, capture.image(90)});
  drain_at_commit(capture.graph);
  // Makes sure that the batch did hold states at first; otherwise the checks below would prove
  // nothing.
  ASSERT_EQ(capture.events().size(), 1u);
  ASSERT_TRUE(std::get<NodeChange>(capture.events()[0].change).before.has_value());
  // The second delete lands in the update's batch, over its two states and the title "old".
  capture.journal().push_back(rec::NodeRemovedOp{capture.key("Track"), std::nullopt, Value::int64(5)});
  drain_at_commit(capture.graph);
  capture.journal().push_back(rec::NodeRemovedOp{capture.key("Track"), std::nullopt, Value::int64(6)});
  drain_at_commit(capture.graph);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].seq, 3u);
  EXPECT_EQ(events[0].change, CdcChange(NodeChange{"Track", Value::int64(6), std::nullopt, std::nullopt}));
  // The selector compares the two states of a change, so it needs a check of its own: an event can
  // read back without states and still match on old ones.
  CdcSelector bpm_changes;
  bpm_changes.changes_to = {"bpm"};
  EXPECT_TRUE(read(capture.log, 0, std::nullopt, {bpm_changes}).value().empty())
      << "the update's states, left in the slot, differ in bpm but are not the delete's";
}

// What one commit hands the log, change by change: a node change (no ends) or a relationship
// change, with its states.
struct CommitChange {
  Value id;
  std::optional<Value> target;  // a relationship's target id; none for a node
  // A vector's index is the property's number, and an empty vector means that the state is absent.
  std::vector<Value> before;    // the values of properties p0, p1, ... before; none: no state
  std::vector<Value> after;
  Value title;
};
using Commit = std::vector<CommitChange>;

// The seed picks the letter and must not be negative. Every call builds a new string.
Value long_text(int seed) { return Value::string(std::string(40, static_cast<char>('a' + seed % 26))); }

// Commits of `count` changes whose values are of the kinds `kind` names: "numbers" (integers,
// floats, flags and nulls, which a Value holds in its cell), "texts" (long texts, each its own
// shared block, and short ones), "lists" (shared blocks), "mixed" (all of them, with titles and
// relationships). `seed` varies the values.
Commit commit_of(std::string_view kind, int count, int seed) {
  Commit commit;
  for (int i = 0; i < count; ++i) {
    // Varies with both commit and position, so two commits of one kind differ: seed 2, change 3
    // gives k = 65.
    const int k = seed * 31 + i;
    const auto value = [&](int at) -> Value {
      // In a mixed commit the kind rotates with k and the value's position, so one change can hold
      // a number, a text and a list side by side.
      const std::string_view pick = kind == "mixed" ? std::array{"numbers", "texts", "lists"}[(k + at) % 3] : kind;
      if (pick == "texts") return at % 2 == 0 ? long_text(k + at) : Value::string("short");
      if (pick == "lists") return Value::list({Value::int64(k), long_text(at)});
      switch ((k + at) % 4) {
        case 0: return Value::int64(k * 10 + at);
        case 1: return Value::float64(k + 0.5);
        case 2: return Value::boolean(at % 2 == 0);
        default: return Value();
      }
    };
    CommitChange change{value(0), std::nullopt, {}, {}, Value()};
    if (kind == "mixed" && k % 3 == 0) change.target = value(7);
    // The remainders give all combinations of states: k = 2 has both, k = 4 only a before, k = 1
    // only an after, and k = 9 neither.
    if (k % 2 == 0) change.before = {value(1), value(2)};
    if (k % 5 != 4) change.after = {value(3), value(4), value(5)};
    // Only nodes carry titles. For "numbers" the title is always null, since k % 4 == 1 makes (k +
    // 6) % 4 equal 3, the null branch.
    if (!change.target && k % 4 == 1) change.title = value(6);
    commit.push_back(std::move(change));
  }
  return commit;
}

// An interner that knows every name the commits use; a batch names keys through its own copy.
storage::StringInterner commit_names() {
  storage::StringInterner names;
  // The longest state has three values, so p0 to p2 are enough; a longer one would need its name
  // added here before a batch is made.
  for (const char* name : {"Track", "LIKES", "User", "Seen", "p0", "p1", "p2"}) (void)names.get_or_intern(name);
  return names;
}

// Fills `batch` with the commit, newest change first, as the drain does.
void fill(EventBatch& batch, storage::StringInterner& names, const Commit& commit) {
  const auto pairs = [&](const std::vector<Value>& values) {
    std::vector<storage::KeyValue> out;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Null values are passed in too, to check that they are missing from the state read back.
      out.emplace_back(*names.get_or_intern("p" + std::to_string(i)), values[i]);
    }
    return out;
  };
  const std::array labels{*names.get_or_intern("Seen")};
  // Reversed because the first change added to a batch is its newest; added in commit order, the
  // events would read back backwards.
  for (auto at = commit.rbegin(); at != commit.rend(); ++at) {
    const bool node = !at->target.has_value();
    // An add with ends makes a relationship change, whose id argument is the source's id and whose
    // target id is in the ends; without ends it is a node change.
    BatchChange& change =
        node ? batch.add(*names.get_or_intern("Track"), at->id, CdcOperation::Update)
             : batch.add(*names.get_or_intern("LIKES"), at->id, CdcOperation::Create,
                         ChangeEnds{*names.get_or_intern("User"), *names.get_or_intern("Track"), *at->target});
    std::span<const storage::InternedKey> state_labels(labels);
    if (!node) state_labels = {};
    // The setter is skipped for an empty vector, which is how a change comes to have no state, as
    // opposed to a state without properties.
    if (!at->before.empty()) batch.set_before(change, pairs(at->before), state_labels, at->title);
    if (!at->after.empty()) batch.set_after(change, pairs(at->after), state_labels, at->title);
  }
  // Comes after the last change is filled in and before the batch is handed to the log.
  batch.drop_leftovers();
}

// The change each entry of `commit` stands for, by name, oldest first; a state lists no null
// property, which the element does not hold.
std::vector<CdcChange> expected_changes(const Commit& commit) {
  const auto named = [](const std::vector<Value>& values) {
    NamedValues out;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // A skipped null does not shift the names: {null, 5} becomes p1 = 5 alone.
      if (!values[i].is_null()) out.emplace_back("p" + std::to_string(i), values[i]);
    }
    return out;
  };
  std::vector<CdcChange> changes;
  for (const CommitChange& change : commit) {
    if (change.target) {
      const auto state = [&](const std::vector<Value>& values) -> std::optional<EdgeState> {
        // Only an empty vector means no state; one that holds values gives a state even if some of
        // them are null.
        if (values.empty()) return std::nullopt;
        return EdgeState{named(values)};
      };
      changes.emplace_back(RelationshipChange{"LIKES", "User", change.id, "Track", *change.target, state(change.before),
                                              state(change.after)});
    } else {
      const auto state = [&](const std::vector<Value>& values) -> std::optional<NodeState> {
        if (values.empty()) return std::nullopt;
        return NodeState{{"Seen"}, named(values), change.title};
      };
      changes.emplace_back(NodeChange{"Track", change.id, state(change.before), state(change.after)});
    }
  }
  return changes;
}

TEST(CdcLog, ABatchHandedBackGivesEveryChangeAsCommittedWhateverItsEarlierCommitsHeld) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> commits;  // the kind and count of each commit
  };
  // What matters is which commit a batch held before. In the last case the fourth commit can only
  // reuse a batch of two changes, so it must grow to twelve.
  const std::vector<Case> cases = {
      {"numbers over numbers", {{"numbers", 9}, {"numbers", 9}, {"numbers", 9}, {"numbers", 9}}},
      {"numbers over texts", {{"texts", 9}, {"texts", 9}, {"numbers", 9}, {"numbers", 9}, {"numbers", 9}}},
      {"texts over numbers", {{"numbers", 9}, {"numbers", 9}, {"texts", 9}, {"texts", 9}, {"numbers", 9}}},
      {"lists between numbers", {{"numbers", 9}, {"lists", 9}, {"numbers", 9}, {"lists", 9}, {"numbers", 9}}},
      {"mixed, shrinking and growing",
       {{"mixed", 14}, {"mixed", 14}, {"numbers", 3}, {"numbers", 3}, {"mixed", 20}, {"numbers", 20}, {"mixed", 2}}},
      {"numbers over more numbers", {{"numbers", 2}, {"numbers", 2}, {"numbers", 12}, {"numbers", 12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage::StringInterner names = commit_names();
    // A ring as large as the largest commit: a batch comes back once newer commits have evicted
    // all of its events.
    int largest = 0;
    for (const auto& [kind, count] : c.commits) largest = std::max(largest, count);
    auto log = make_log(static_cast<std::uint64_t>(largest));
    for (std::size_t i = 0; i < c.commits.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& [kind, count] = c.commits[i];
      const Commit commit = commit_of(kind, count, static_cast<int>(i));
      // May be a batch from an earlier commit. The shared pointer is moved into append below, so
      // the batch is no longer used here afterwards.
      auto batch = log->new_batch(names);
      fill(*batch, names, commit);
      log->append(std::move(batch));
      // The position just before this commit: with 18 published and 9 in this commit, reading
      // after 9 gives 10 to 18, exactly its own events.
      const auto before = log->status().current - static_cast<std::uint64_t>(count);
      const auto events = read(log, before, std::nullopt, {}).value();
      const auto expected = expected_changes(commit);
      ASSERT_EQ(events.size(), expected.size());
      for (std::size_t e = 0; e < events.size(); ++e) {
        EXPECT_EQ(events[e].change, expected[e]) << "event " << e;
        const bool node = std::holds_alternative<NodeChange>(expected[e]);
        EXPECT_EQ(events[e].operation, node ? CdcOperation::Update : CdcOperation::Create) << "event " << e;
      }
    }
  }
}

TEST(CdcLog, ABatchHandedBackLetsGoOfTheBlocksOfItsEarlierCommits) {
  storage::StringInterner names = commit_names();
  auto log = make_log(64);
  const auto commit = [&](int round) {
    auto batch = log->new_batch(names);
    // Texts come every third round and a batch comes back every second, so both batches in turn
    // hold texts and are then written over by numbers.
    fill(*batch, names, commit_of(round % 3 == 0 ? "texts" : "numbers", 64, round));
    log->append(std::move(batch));
  };
  // Warms up until batches, ring and vectors have their working size, so that this growth is not
  // counted.
  for (int round = 0; round < 20; ++round) commit(round);
  const std::size_t settled = ::mallinfo2().uordblks;
  // A batch comes back two commits on, so each batch of texts, about 160 blocks of its own, is
  // written over by numbers.
  for (int round = 20; round < 220; ++round) commit(round);
  // The min keeps the unsigned subtraction from wrapping if the heap has shrunk.
  const std::size_t grown = ::mallinfo2().uordblks - std::min(settled, ::mallinfo2().uordblks);
  // Of the 200 rounds 67 are texts. Keeping their blocks, about 160 of at least 40 bytes each,
  // would add over 400,000 bytes, far above the limit of 65,536.
  EXPECT_LT(grown, std::size_t{64} << 10) << "the heap grew by " << grown << " bytes over 200 commits";
}

TEST(CdcLog, NewLogsTakeConsecutiveEpochsAndRefuseCapacitiesOutOfRange) {
  const auto first = make_log(1);
  const auto second = make_log(kMaxCapacity);
  EXPECT_EQ(second->status().epoch, first->status().epoch + 1);
  // A new log is empty at position 0 and reports earliest as 1, the number its first event will
  // get.
  EXPECT_EQ(first->status(), (CdcStatus{first->status().epoch, 1, 0, 1, 0, Enrichment::Full}));
  EXPECT_EQ(CdcLog::create(0, Enrichment::Off).error(),
            "change-data-capture capacity must be at least 1 event; a capacity of 0 would evict every event before a "
            "consumer could read it.");
  EXPECT_EQ(CdcLog::create(kMaxCapacity + 1, Enrichment::Off).error(),
            "change-data-capture capacity 10000001 exceeds the maximum of 10000000 events. The log is held in memory, "
            "so its bound is a memory bound; keep a retention window a consumer can actually catch up across, not an "
            "unbounded one.");
  EXPECT_EQ(status(nullptr), std::nullopt);
}

TEST(CdcLog, ANewLogsEpochIsAboveTheHandOffsWhateverTheCounterSays) {
  // The epoch the next log would get without a hand-off. If it is 8, the hand-off is 108, the log
  // above it gets 109, and the two after that get 110 and 111.
  const std::uint64_t next = make_log(1)->status().epoch + 1;
  const auto above = CdcLog::create(1, Enrichment::Off, CdcHandoff{next + 100, 4}).value();
  // A cursor is tied to its log by epoch, so a new log must not reuse the epoch of a saved one, or
  // old cursors would pass as its own.
  EXPECT_EQ(above->status().epoch, next + 101);
  EXPECT_EQ(make_log(1)->status().epoch, next + 102) << "later logs go on from there";
  const auto below = CdcLog::create(1, Enrichment::Off, CdcHandoff{next, 4}).value();
  EXPECT_EQ(below->status().epoch, next + 103) << "an older hand-off leaves the counter alone";
}

TEST(CdcLog, ASaveRecordsTheLiveLogsPositionElseTheGraphsOwnHandOff) {
  Capture capture;
  // Stands for an earlier epoch; a live log takes precedence over it, as the first check shows.
  capture.graph.cdc_handoff = CdcHandoff{99, 7};
  capture.journal().push_back(rec::NodeUpsertOp{true, capture.track, std::nullopt});
  drain_at_commit(capture.graph);
  const auto epoch = capture.log->status().epoch;
  EXPECT_EQ(io::FileMetadata::from_graph(capture.graph).cdc_handoff, (CdcHandoff{epoch, 1}));
  // Only the graph lets go of the log, so the save falls back to the graph's own hand-off.
  capture.graph.cdc_log.reset();
  EXPECT_EQ(io::FileMetadata::from_graph(capture.graph).cdc_handoff, (CdcHandoff{99, 7}));
}

TEST(CdcDrain, WithoutALogOrARecordingNothingIsCaptured) {
  DirGraph plain;
  EXPECT_TRUE(drain_at_commit(plain).empty());
  Capture capture;
  capture.graph.cdc_log.reset();
  // The storage still records without a log: the drain returns the one record, but the detached
  // log receives nothing.
  capture.journal().push_back(rec::NodeUpsertOp{true, capture.track, std::nullopt});
  EXPECT_EQ(drain_at_commit(capture.graph).size(), 1u);
  EXPECT_EQ(capture.log->status().buffered, 0u);
}

}  // namespace
}  // namespace ombrel::graph::cdc
