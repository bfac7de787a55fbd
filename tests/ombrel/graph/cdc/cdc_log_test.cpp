#include "ombrel/graph/cdc/cdc_log.hpp"

#include <gtest/gtest.h>

#include <functional>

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
  return CdcLog::create(capacity, enrichment).value();
}

// A graph holding nodes of type Track, under a recording storage with a log of `capacity`.
struct Capture {
  DirGraph graph;
  std::uint32_t track;
  std::shared_ptr<CdcLog> log;

  // `padding` more nodes make the graph's node slots outnumber a short journal many times over.
  explicit Capture(std::uint64_t capacity = kDefaultCapacity, int padding = 0) {
    track = add_node(graph, "Track", Value::int64(1), {{"bpm", Value::int64(128)}});
    for (int i = 0; i < padding; ++i) add_node(graph, "Pad", Value::int64(100 + i));
    graph.backend = GraphBackend::recording(std::move(graph.backend), true, true);
    journal().clear();
    log = make_log(capacity);
    graph.cdc_log = log;
  }
  std::vector<rec::RawOp>& journal() { return std::get<rec::RecordingGraph>(graph.backend.storage_mut()).ops; }
  rec::BeforeImage image(std::int64_t bpm) {
    return {{{*graph.interner.get_or_intern("bpm"), Value::int64(bpm)}}, std::nullopt, Value::string("old")};
  }
  storage::InternedKey key(std::string_view name) { return *graph.interner.get_or_intern(name); }
  std::vector<CdcEvent> events() const { return read(log, 0, std::nullopt, {}).value(); }
};

struct FoldCase {
  const char* name;
  std::function<void(Capture&)> write;
  std::vector<std::pair<CdcOperation, bool>> events;  // operation, has a before state
};

TEST(CdcDrain, JournalsFoldIntoOneEventPerChangedElement) {
  const FoldCase cases[] = {
      {"create then update",
       [](Capture& c) {
         c.journal().push_back(rec::NodeUpsertOp{false, c.track, std::nullopt});
         c.journal().push_back(rec::NodeUpsertOp{true, c.track, c.image(90)});
       },
       {{CdcOperation::Create, false}}},
      {"update twice keeps the first image",
       [](Capture& c) {
         c.journal().push_back(rec::NodeUpsertOp{true, c.track, c.image(90)});
         c.journal().push_back(rec::NodeUpsertOp{true, c.track, c.image(100)});
       },
       {{CdcOperation::Update, true}}},
      {"create then delete",
       [](Capture& c) {
         const auto added = add_node(c.graph, "Track", Value::int64(2));
         ASSERT_TRUE(c.graph.backend.remove_node(added));
         c.journal().clear();
         c.journal().push_back(rec::NodeUpsertOp{false, added, std::nullopt});
         c.journal().push_back(rec::NodeRemovedOp{c.key("Track"), std::nullopt, Value::int64(2)});
       },
       {{CdcOperation::Delete, false}}},
      {"delete then create in one slot",
       [](Capture& c) {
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
      const std::size_t records = capture.journal().size();
      EXPECT_EQ(drain_at_commit(capture.graph).size(), records);
      EXPECT_TRUE(capture.journal().empty());
      const auto events = capture.events();
      ASSERT_EQ(events.size(), c.events.size());
      for (std::size_t i = 0; i < events.size(); ++i) {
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
  const auto edge = graph.backend.add_edge(user, capture.track, std::move(*likes));
  ASSERT_TRUE(edge);
  ASSERT_TRUE(dir_graph::add_node_label(graph, capture.track, capture.key("Fav")));
  const auto since = [&](std::int64_t year) {
    return rec::BeforeImage{{{capture.key("since"), Value::int64(year)}}, std::nullopt, Value()};
  };
  auto relabelled = capture.image(128);
  relabelled.labels = std::vector<std::string>{"Old"};
  (void)capture.key("Old");
  capture.journal().clear();
  capture.journal().push_back(rec::EdgeUpsertOp{true, *edge, since(2019)});
  capture.journal().push_back(rec::NodeLabelsOp{capture.track, relabelled});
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
  EXPECT_EQ(events[2].change, CdcChange(RelationshipChange{"LIKES", "User", Value::int64(7), "Track", Value::int64(3),
                                                           EdgeState{{{"since", Value::int64(1999)}}}, std::nullopt}));
  EXPECT_EQ(events[1].operation, CdcOperation::Update);
  EXPECT_EQ(events[2].operation, CdcOperation::Delete);
}

TEST(CdcLog, ARingOfFourKeepsTheNewestEventsAndReconfiguresInPlace) {
  Capture capture(4);
  for (int i = 0; i < 10; ++i) capture.journal().push_back(rec::NodeRemovedOp{capture.key("Track"), std::nullopt, Value::int64(i)});
  drain_at_commit(capture.graph);
  auto status = capture.log->status();
  EXPECT_EQ(status.buffered, 4u);
  EXPECT_EQ(status.current, 10u);
  EXPECT_EQ(status.earliest, status.current - 3);
  EXPECT_EQ(read(capture.log, 8, 1, {}).value().at(0).seq, 9u);
  EXPECT_EQ(read(capture.log, 10, std::nullopt, {}).value().size(), 0u);

  ASSERT_TRUE(capture.log->reconfigure(2, Enrichment::Off));
  const auto shrunk = capture.log->status();
  EXPECT_EQ(shrunk, (CdcStatus{status.epoch, 2, 2, 9, 10, Enrichment::Off}));
}

// The ids of the retained events, oldest first, checked to be numbered consecutively.
std::vector<std::int64_t> retained_ids(const Capture& capture) {
  std::vector<std::int64_t> ids;
  const auto events = capture.events();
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
      capture.journal().push_back(rec::NodeRemovedOp{capture.key("Track"), std::nullopt, Value::int64(next_id++)});
    }
    drain_at_commit(capture.graph);
  };
  const auto newest = [&](std::int64_t count) {
    std::vector<std::int64_t> ids;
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
  ASSERT_TRUE(capture.log->reconfigure(5, Enrichment::Full));
  EXPECT_EQ(retained_ids(capture), newest(5));
  commit(7);
  EXPECT_EQ(retained_ids(capture), newest(5));
  ASSERT_TRUE(capture.log->reconfigure(12, Enrichment::Full));
  commit(4);
  EXPECT_EQ(retained_ids(capture), newest(9));
}

TEST(CdcLog, ACommitLargerThanTheRingNumbersOnlyTheChangesThatMakeEvents) {
  Capture capture(2);
  capture.journal().push_back(rec::NodeUpsertOp{true, capture.track, std::nullopt});
  capture.journal().push_back(rec::NodeUpsertOp{false, 999, std::nullopt});  // gone by the commit: no event
  for (int id = 5; id <= 6; ++id) {
    capture.journal().push_back(rec::NodeRemovedOp{capture.key("Track"), std::nullopt, Value::int64(id)});
  }
  drain_at_commit(capture.graph);
  EXPECT_EQ(capture.log->status().current, 3u);
  EXPECT_EQ(retained_ids(capture), (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(capture.events().front().seq, 2u);
}

TEST(CdcLog, ABatchReusedForALaterCommitCarriesNothingOfItsEarlierOne) {
  Capture capture(1);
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
  EXPECT_EQ(events[0].change, CdcChange(NodeChange{"Track", Value::int64(1), std::nullopt,
                                                   NodeState{{}, {{"bpm", Value::int64(128)}}, Value()}}));
}

TEST(CdcLog, AChangeWithoutStatesInAReusedBatchReadsNoneOfItsEarlierOnesStates) {
  Capture capture(1);
  capture.journal().push_back(rec::NodeUpsertOp{true, capture.track, capture.image(90)});
  drain_at_commit(capture.graph);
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
  CdcSelector bpm_changes;
  bpm_changes.changes_to = {"bpm"};
  EXPECT_TRUE(read(capture.log, 0, std::nullopt, {bpm_changes}).value().empty())
      << "the update's states, left in the slot, differ in bpm but are not the delete's";
}

TEST(CdcLog, NewLogsTakeConsecutiveEpochsAndRefuseCapacitiesOutOfRange) {
  const auto first = make_log(1);
  const auto second = make_log(kMaxCapacity);
  EXPECT_EQ(second->status().epoch, first->status().epoch + 1);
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
  const std::uint64_t next = make_log(1)->status().epoch + 1;
  const auto above = CdcLog::create(1, Enrichment::Off, CdcHandoff{next + 100, 4}).value();
  EXPECT_EQ(above->status().epoch, next + 101);
  EXPECT_EQ(make_log(1)->status().epoch, next + 102) << "later logs go on from there";
  const auto below = CdcLog::create(1, Enrichment::Off, CdcHandoff{next, 4}).value();
  EXPECT_EQ(below->status().epoch, next + 103) << "an older hand-off leaves the counter alone";
}

TEST(CdcLog, ASaveRecordsTheLiveLogsPositionElseTheGraphsOwnHandOff) {
  Capture capture;
  capture.graph.cdc_handoff = CdcHandoff{99, 7};
  capture.journal().push_back(rec::NodeUpsertOp{true, capture.track, std::nullopt});
  drain_at_commit(capture.graph);
  const auto epoch = capture.log->status().epoch;
  EXPECT_EQ(io::FileMetadata::from_graph(capture.graph).cdc_handoff, (CdcHandoff{epoch, 1}));
  capture.graph.cdc_log.reset();
  EXPECT_EQ(io::FileMetadata::from_graph(capture.graph).cdc_handoff, (CdcHandoff{99, 7}));
}

TEST(CdcDrain, WithoutALogOrARecordingNothingIsCaptured) {
  DirGraph plain;
  EXPECT_TRUE(drain_at_commit(plain).empty());
  Capture capture;
  capture.graph.cdc_log.reset();
  capture.journal().push_back(rec::NodeUpsertOp{true, capture.track, std::nullopt});
  EXPECT_EQ(drain_at_commit(capture.graph).size(), 1u);
  EXPECT_EQ(capture.log->status().buffered, 0u);
}

}  // namespace
}  // namespace ombrel::graph::cdc
